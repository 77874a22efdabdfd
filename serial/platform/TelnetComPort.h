// The Telnet COM-port control of RFC 2217 on a network line: the data go as
// Telnet's binary stream (a 255 byte doubled), and the line format and purges
// of the port are set on the server's serial port with the option's
// subnegotiations. The client asks for the COM-port option, binary both ways
// and no go-ahead, agrees to those when the server asks, and refuses every
// other option, so that negotiation always ends. Notifications from the
// server (line and modem state, replies to the settings) are read and dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "serial/platform/LineCodec.h"

class TelnetComPort final : public LineCodec {
public:
    enum : uint8_t {
        kIac = 255,
        kDont = 254,
        kDo = 253,
        kWont = 252,
        kWill = 251,
        kSb = 250,
        kSe = 240,
        kBinary = 0,
        kSuppressGoAhead = 3,
        kComPortOption = 44,
        kSetBaudRate = 1,
        kSetDataSize = 2,
        kSetParity = 3,
        kSetStopSize = 4,
        kSetControl = 5,
        kPurgeData = 12,
    };

    void Greeting(std::vector<uint8_t> &wire) override;
    bool Encode(const uint8_t *bytes, size_t length, std::vector<uint8_t> &wire) override;
    bool Decode(const uint8_t *bytes, size_t length, std::deque<uint8_t> &line, std::vector<uint8_t> &answer) override;
    void LineFormat(const DCB &dcb, std::vector<uint8_t> &wire) override;
    void Purge(DWORD flags, std::vector<uint8_t> &wire) override;
    void Reset() override;

    // Whether the server agreed to the COM-port option (its DO).
    bool ComPortAgreed() const { return comPortAgreed; }

private:
    enum class State { Data, Iac, Verb, Sub, SubIac };
    void Negotiate(uint8_t verb, uint8_t option, std::vector<uint8_t> &answer);

    State state = State::Data;
    uint8_t verb = 0;
    size_t subLength = 0;
    bool comPortAgreed = false;
    // Options this side has said WILL or DO for, so that an agreement is not
    // answered again (which would loop).
    bool willSent[256] = {};
    bool doSent[256] = {};
};
