// The frames of a line someone else drives, cut out of the bytes as they
// arrive: by the protocol's own rules (lengths, check characters), never by
// the silence between bytes, since USB adapters hand bytes over in bursts
// that join the end of one frame to the start of the next.
//
// The splitters are pure: bytes with their arrival times go in, frames come
// out in line order. A byte no frame takes is kept in a noise run, shown on
// its own; the search goes on at the next byte. A frame that may still be
// coming is waited for only as long as its length takes on the line plus a
// slack; then its first byte is taken for noise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/ToolOptions.h"

struct TimedByte {
    uint8_t value = 0;
    double timeMs = 0; // arrival
};

enum class FrameRole { Request, Reply, Noise };

enum class FrameCheck {
    Good,       // Modbus CRC, Z-ASCII checksum
    NoChecksum, // a Z-ASCII reply that ends at its terminator
    Bad,        // a frame of the protocol's layout whose check fails
    Noise,      // bytes no frame takes
};

struct LineFrame {
    FrameRole role = FrameRole::Noise;
    FrameCheck check = FrameCheck::Noise;
    std::vector<uint8_t> bytes;
    double firstMs = 0; // arrival of the first and the last byte
    double lastMs = 0;
    int32_t station = -1;  // -1 for noise
    int32_t function = -1; // Modbus: the function code as sent (bit 7 for exceptions); Z-ASCII: 'R' read, 'W' write
};

// "good", "no checksum", "bad", "noise"; the output names them per protocol.
const char *FrameCheckName(FrameCheck check);

class FrameSplitter {
public:
    virtual ~FrameSplitter() = default;

    void Push(uint8_t value, double timeMs);
    // No byte until `nowMs`: a frame overdue by then is given up, and a noise
    // run with nothing after it is handed out.
    void Idle(double nowMs);
    // The end of the bytes: what is left is noise or a frame without its end.
    void Finish();
    // The frames found so far, in line order; taken out.
    std::vector<LineFrame> Take();

protected:
    explicit FrameSplitter(uint32_t baud);

    enum class Found { Frame, Wait, NoFrame };
    // Looks at the frame that would start at the first pending byte: its
    // length and what it is (Frame), more bytes needed (Wait), or no frame
    // starts there (NoFrame). `atEnd`: no more bytes will come.
    virtual Found FrameAtStart(const std::vector<uint8_t> &bytes, bool atEnd, LineFrame *frame, size_t *length) = 0;
    // The longest a frame of the protocol can be.
    virtual size_t LongestFrame() const = 0;
    // A noise run as it is shown: some runs are a frame of the protocol's
    // layout with a wrong check.
    virtual void NameNoise(LineFrame &noise) const;

private:
    void Scan(double nowMs, bool atEnd);
    void FlushNoise();

    double characterMs;
    std::vector<TimedByte> pending;
    std::vector<uint8_t> pendingValues;
    LineFrame noise;
    std::vector<LineFrame> found;
};

// How long a frame still coming is waited for beyond its time on the line.
constexpr double kFrameSlackMs = 100;

std::unique_ptr<FrameSplitter> MakeFrameSplitter(Protocol protocol, uint32_t baud);

// All frames of a recorded stream.
std::vector<LineFrame> SplitFrames(Protocol protocol, uint32_t baud, const std::vector<TimedByte> &stream);
