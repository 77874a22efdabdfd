// The frames of a monitored line paired up: each request with its reply, or
// with "no reply" once the next request (or the end) comes first; each frame
// decoded (addresses, values, exceptions by name), and per station what was
// seen: counts, turn-round times and the last value of every element.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/SniffFrames.h"

struct SniffEvent {
    enum class Kind { Frame, NoReply };
    Kind kind = Kind::Frame;
    LineFrame frame;          // for NoReply: the request left unanswered
    bool paired = false;      // a reply to the request just before it
    double gapMs = -1;        // quiet before the frame, from the previous frame's last byte; -1 for the first
    double turnRoundMs = -1;  // paired replies: from the request's last byte to the reply's first
    std::string functionText; // "03 read holding registers", "read", "write"
    std::string detail;       // "4x1-4x3 = 100 200 300", "exception 02 (illegal data address)"
};

struct StationSummary {
    uint64_t requests = 0;
    uint64_t replies = 0; // exception replies among them
    uint64_t exceptions = 0;
    uint64_t noReplies = 0;
    uint64_t badFrames = 0; // frames of the station whose check failed
    // Turn-round times: the least and the most of all, and the latest ones
    // (at most kKeptTurnRounds, so that a capture of days stays small) for
    // the median.
    double turnRoundMinMs = 0;
    double turnRoundMaxMs = 0;
    std::vector<double> latestTurnRoundsMs;
    size_t oldestTurnRound = 0; // where the next one goes once the store is full
    static constexpr size_t kKeptTurnRounds = 10000;
    void AddTurnRound(double ms);
    double MedianTurnRoundMs() const; // of the latest ones; 0 for none
    // The last value seen per element, ordered by area and number: ("4x", 1) -> "100".
    std::map<std::pair<std::string, int32_t>, std::string> lastValues;
};

class FramePairer {
public:
    explicit FramePairer(Protocol protocol) : protocol(protocol) {}

    std::vector<SniffEvent> Add(const LineFrame &frame);
    // The end of the capture: a request still waiting has no reply.
    std::vector<SniffEvent> Finish();

    const std::map<int32_t, StationSummary> &Stations() const { return stations; }

private:
    void Describe(SniffEvent &event, const LineFrame *request);
    void DescribeModbus(SniffEvent &event, const LineFrame *request, StationSummary &summary);
    void DescribeZAscii(SniffEvent &event, const LineFrame *request, StationSummary &summary);
    SniffEvent NoReplyTo(const LineFrame &request);

    Protocol protocol;
    bool waiting = false;
    LineFrame pendingRequest;
    bool anyFrame = false;
    double lastEndMs = 0;
    std::map<int32_t, StationSummary> stations;
};

// All events of a list of frames, with the end of the capture after them.
std::vector<SniffEvent> PairFrames(Protocol protocol, const std::vector<LineFrame> &frames);

// "03 read holding registers"; "83 exception of read holding registers".
std::string ModbusFunctionText(int32_t function);
