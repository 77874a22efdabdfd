// What a network line puts between the bytes of the port and the bytes of its
// connection: nothing (a raw device server), Modbus/TCP framing, or the
// Telnet COM-port control of RFC 2217. A codec keeps the state of one
// connection; Reset starts a new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "compat/WinTypes.h"

class LineCodec {
public:
    virtual ~LineCodec() = default;

    // What a new connection sends first (a negotiation); nothing by default.
    virtual void Greeting(std::vector<uint8_t> &wire) { wire.clear(); }

    // The connection's bytes for what the port writes; false, with `wire`
    // untouched, when the bytes cannot be carried (they are not sent).
    virtual bool Encode(const uint8_t *bytes, size_t length, std::vector<uint8_t> &wire) = 0;

    // Takes bytes from the connection: what the port reads goes to the end of
    // `line`, what must be answered on the connection to `answer`. False when
    // the stream cannot be read any further: the connection must be dropped.
    virtual bool Decode(const uint8_t *bytes, size_t length, std::deque<uint8_t> &line,
                        std::vector<uint8_t> &answer) = 0;

    // What sets the far end's serial port to the format, and what purges its
    // queues; nothing where the far end has no port of ours to set.
    virtual void LineFormat(const DCB &, std::vector<uint8_t> &wire) { wire.clear(); }
    virtual void Purge(DWORD, std::vector<uint8_t> &wire) { wire.clear(); }

    virtual void Reset() {}
};

// The line's bytes as they are.
class RawCodec final : public LineCodec {
public:
    bool Encode(const uint8_t *bytes, size_t length, std::vector<uint8_t> &wire) override {
        wire.assign(bytes, bytes + length);
        return true;
    }
    bool Decode(const uint8_t *bytes, size_t length, std::deque<uint8_t> &line, std::vector<uint8_t> &) override {
        line.insert(line.end(), bytes, bytes + length);
        return true;
    }
};
