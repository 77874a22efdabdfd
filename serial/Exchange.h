// One request/response exchange on a serial port: write the request, with
// RS-485 direction control by RTS, wait for the first byte of the reply and
// collect it until the line falls quiet. Frames mean nothing here.
//
// Every exchange, whichever way it waits:
// - first lets a line recover after a failure on it: when the last exchange
//   on the port got no reply, or its reply was rejected, it waits until the
//   line has been quiet for the recovery guard and discards what arrived (the
//   late answer to the failed request), so that no reply to an earlier
//   request is ever taken for the reply to this one;
// - discards whatever waits in the input queue right before the request is
//   written, for the same reason;
// - on an RS-485 link lowers RTS only once the request has left the line (the
//   transmit queue empty, one more character time, then the hold of the
//   port option RtsAfterSendMs), also when the write failed, so that the
//   master never keeps driving the bus;
// - makes its short waits (the frame silence, the RS-485 drain and hold, the
//   inter-request delay, the recovery's) with the platform's SleepMicros,
//   which spins at most the last 0.5 ms of a wait;
// - ends within its bound, whatever the line does: the write's time-out, the
//   reply time-out plus one poll, and the collection allowance of the longest
//   reply the request can get (ReplyAllowanceMs); past it the exchange fails
//   as a read. No wait in it is unlimited unless the time-out itself is.
#pragma once

#include <cstdint>

#include "serial/ByteString.h"
#include "serial/CSerialPort.h"
#include "serial/LineState.h"
#include "serial/ReplyFraming.h"

enum class ExchangeStatus {
    Ok,          // request written, reply collected (possibly empty)
    ReadFailed,  // a read failed, or the reply did not end within its bound
    WriteFailed, // the request could not be written
    NoReply,     // nothing came within the reply time-out
    // Echo=on: the request's bytes did not come back as sent within the
    // time-out (a collision on the bus, or a line that does not echo).
    EchoMismatch,
};

struct ExchangeLine {
    ExchangeLine(CSerialPort &port, int32_t directionMode, uint32_t timeoutMs)
        : port(port), directionMode(directionMode), timeoutMs(timeoutMs) {}

    CSerialPort &port;
    int32_t directionMode;      // 1 and 2 drive RTS around the request
    uint32_t timeoutMs;         // wait for the first byte of the reply
    LineState *state = nullptr; // the port's, shared by its users; null: none
    // The longest reply the protocol can send to this request, in bytes; it
    // sets how long collecting may take.
    uint32_t longestReplyBytes = kDefaultLongestReply;
    // The port's options: the inter-request delay and the recovery guard
    // apply to every exchange.
    PortOptions options;

    static constexpr uint32_t kDefaultLongestReply = 256;
};

constexpr uint32_t kExchangeWriteTimeoutMs = 2000;
constexpr uint32_t kExchangePollMs = 10;
constexpr uint32_t kExchangePieceSize = 10;
// The wait for a broadcast to be carried out by every device on the line.
constexpr uint32_t kBroadcastTurnaroundMs = 100;

// How long collecting a reply of `bytes` may take once its first byte is
// there, at `baudRate`: the 10 ms pace of the pieces, the bytes' time on the
// line, the final quiet read, and a margin.
uint32_t ReplyAllowanceMs(uint32_t bytes, uint32_t baudRate);

// The line as a planner of requests sees it: the time of one character and
// the silence kept between frames (3.5 characters, 1.75 ms above 19200 baud),
// from the port's settings. False, and the timing untouched, when the port
// cannot say.
struct LineTiming {
    uint32_t baud = 9600;
    uint64_t characterNs = 10'000'000'000ull / 9600;
    uint64_t frameSilenceNs = 10'000'000'000ull / 9600 * 7 / 2;
};
bool LineTimingOf(CSerialPort &port, LineTiming *timing);

// On entry data is the request; on return it is the reply, whole: every byte
// of it was received. Out of memory passes to the caller. The bulk and event
// runs are those of the driver base's ExchangeBulk and ExchangeOnEvent, kept
// for protocol drivers that choose them; both drivers of the module poll.
ExchangeStatus RunPolledExchange(const ExchangeLine &line, ByteString &data);
ExchangeStatus RunBulkExchange(const ExchangeLine &line, ByteString &data);
ExchangeStatus RunEventExchange(const ExchangeLine &line, ByteString &data, uint32_t replyTimeoutMs,
                                uint32_t writeTimeoutMs);

// The fast exchange: the first byte is awaited by the port's read time-outs
// instead of 10 ms polls, within the same time-out, and the reply ends as soon
// as the framing says it is complete and the silence that ends a frame (3.5
// character times, at least 2 ms) has followed it (bytes within it fail the
// exchange), or at that silence when fewer come. A reply begins only after its
// request has left the line: bytes waiting once it has (on RS-485 before the
// hold) make the exchange collect until the line falls quiet, as
// RunPolledExchange does, so that a frame among them shows as a second answer. Before its request the line has been
// quiet since the last exchange for the silence between frames: 3.5 character times, 1.75 ms above 19200 baud. While
// the line recovers from a failure it collects as RunPolledExchange does, so that a late answer to the failed request
// cannot pass for the first complete frame. Within the same bound as the other exchanges.
ExchangeStatus RunFramedExchange(const ExchangeLine &line, ByteString &data, const ReplyFraming &framing);

// A request no device answers (a Modbus broadcast): recovery, purge, the
// write, then the turn-round wait, after which whatever arrived is discarded.
// Ok once the request was written; data is emptied.
ExchangeStatus RunBroadcast(const ExchangeLine &line, ByteString &data, uint32_t turnaroundMs);

// The reply the exchange collected was rejected by the protocol (wrong frame,
// CRC, station): the line must recover before the next request.
void MarkReplyRejected(const ExchangeLine &line);
