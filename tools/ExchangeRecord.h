// One request on the line and the reply bytes that followed it, as the
// tracing wrapper saw them, and how the tool sorts the outcome for its
// statistics and messages. The drivers keep their own checks; this only
// names what the user's device did.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modbus/ModbusReplyCause.h" // ExceptionName, DescribeException: the driver's names

struct ExchangeRecord {
    std::vector<uint8_t> request;
    std::vector<uint8_t> reply;
    double sentMs = 0;       // when the request was written
    double replyStartMs = 0; // first and last byte of the reply read; 0 without a reply
    double replyEndMs = 0;
};

// What came back for one request. Each failure has one name
// (ReplyKindName) that the statistics, the trace and the messages share.
enum class ReplyKind {
    Answered,    // a reply that belongs to the request
    TimedOut,    // no byte came back
    CutReply,    // the start of a reply, but it ends before its frame does
    BadCrc,      // a whole Modbus frame of the station and function with a wrong CRC
    BadChecksum, // a whole Z-ASCII reply whose checksum is wrong
    Exception,   // a Modbus exception reply
    Refused,     // bytes came back, but no reply to this request
    Interrupted, // Ctrl-C ended the wait for the reply
};
constexpr int kReplyKindCount = 8;

struct ReplyOutcome {
    ReplyKind kind = ReplyKind::TimedOut;
    uint8_t exceptionCode = 0; // with Exception
};

// Whether the request is a Modbus RTU frame (its last two bytes are its CRC);
// Z-ASCII requests are text.
bool IsModbusRequest(const std::vector<uint8_t> &request);

// A Modbus request is judged by its reply frame, a Z-ASCII one by the
// framing of its reply (acknowledgement, terminator, checksum); what the
// reply says is the driver's to judge. Never Interrupted: only the caller
// knows that.
ReplyOutcome ClassifyReply(const ExchangeRecord &exchange);

const char *ReplyKindName(ReplyKind kind);
