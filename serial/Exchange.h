// One request/response exchange on a serial port: write the request, with
// RS-485 direction control by RTS, wait for the first byte of the reply and
// collect it until the line falls quiet. Frames mean nothing here.
#pragma once

#include <cstdint>

#include "serial/ByteString.h"
#include "serial/CSerialPort.h"

enum class ExchangeStatus {
    Ok,          // request written, reply collected (possibly empty)
    ReadFailed,  // a read failed (the event wait, for the event variant)
    WriteFailed, // the write failed, or no byte came within the polls
};

struct ExchangeLine {
    CSerialPort &port;
    int32_t directionMode; // 1 and 2 drive RTS around the request
    uint32_t timeoutMs;    // wait for the first byte of the reply
};

constexpr uint32_t kExchangeWriteTimeoutMs = 2000;
constexpr uint32_t kExchangePollMs = 10;
constexpr uint32_t kExchangePieceSize = 10;
constexpr uint32_t kRtsHoldMs = 5;

// On entry data's first `length` bytes are the request; on return data holds
// the reply and `length` its size. Out of memory passes to the caller.
ExchangeStatus RunPolledExchange(const ExchangeLine &line, ByteString &data, int32_t &length);
ExchangeStatus RunBulkExchange(const ExchangeLine &line, ByteString &data, int32_t &length);
ExchangeStatus RunEventExchange(const ExchangeLine &line, ByteString &data, int32_t &length, uint32_t replyTimeoutMs,
                                uint32_t writeTimeoutMs);

// Spins on the platform's millisecond counter; never sleeps.
void BusyWait(CommPlatform &platform, uint32_t milliseconds);
