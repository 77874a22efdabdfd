/*
 * Exercises the telnet side of a network serial port on plain byte vectors, with no socket or
 * device behind it. Bytes from the server go through Feed, which parts them into line data, an
 * answer for the server and whether the stream could be read; the outgoing direction is checked by
 * comparing whole wire images. A TelnetComPort remembers what it offered and where in the stream
 * it stands, so the tests build a new one wherever an earlier exchange would change the result.
 */
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "serial/platform/TelnetComPort.h"

namespace {

using Bytes = std::vector<uint8_t>;
using T = TelnetComPort;

struct Decoded {
    bool readable;
    Bytes line;
    Bytes answer;
};

// Line and answer start empty at each call, so the result holds only what these bytes brought;
// whatever carries over between two calls lives in telnet.
Decoded Feed(TelnetComPort &telnet, const Bytes &wire) {
    std::deque<uint8_t> line;
    Bytes answer;
    const bool readable = telnet.Decode(wire.data(), wire.size(), line, answer);
    return {readable, Bytes(line.begin(), line.end()), answer};
}

TEST(TelnetComPort, AsksForTheComPortOptionBinaryAndNoGoAhead) {
    TelnetComPort telnet;
    Bytes wire;
    telnet.Greeting(wire);
    EXPECT_EQ(wire, (Bytes{T::kIac, T::kWill, 44, T::kIac, T::kWill, 0, T::kIac, T::kWill, 3, T::kIac, T::kDo, 0,
                           T::kIac, T::kDo, 3}));
    // Offering option 44 is not yet an agreement: that takes the server's DO 44, as the
    // negotiation cases below show.
    EXPECT_FALSE(telnet.ComPortAgreed());
}

TEST(TelnetComPort, A255ByteIsDoubledOutAndUndoubledIn) {
    TelnetComPort telnet;
    Bytes wire;
    const Bytes data{0x01, 0xFF, 0x03, 0xFF};
    ASSERT_TRUE(telnet.Encode(data.data(), data.size(), wire));
    EXPECT_EQ(wire, (Bytes{0x01, 0xFF, 0xFF, 0x03, 0xFF, 0xFF}));
    // split anywhere, the stream reads back as the data
    for (size_t cut = 0; cut <= wire.size(); ++cut) {
        // Each cut needs its own reader, as half a pair may be left over in it. Cut 2 ends the
        // head on the first 0xFF, which must be held until the tail brings its twin; cuts 0 and 6
        // feed an empty piece.
        TelnetComPort reader;
        Decoded head = Feed(reader, Bytes(wire.begin(), wire.begin() + static_cast<long>(cut)));
        const Decoded tail = Feed(reader, Bytes(wire.begin() + static_cast<long>(cut), wire.end()));
        head.line.insert(head.line.end(), tail.line.begin(), tail.line.end());
        EXPECT_EQ(head.line, data) << "cut at " << cut;
    }
}

TEST(TelnetComPort, NegotiationEndsAndOnlyTheWantedOptionsAreAgreed) {
    struct Case {
        Bytes fromServer;
        Bytes answer;
        bool agreed;
    };
    const Case cases[] = {
        {{T::kIac, T::kDo, 44}, {}, true},                         // asked for already: no second WILL
        {{T::kIac, T::kDo, 24}, {T::kIac, T::kWont, 24}, false},   // terminal type: refused
        {{T::kIac, T::kWill, 1}, {T::kIac, T::kDont, 1}, false},   // the server's echo: refused
        {{T::kIac, T::kWill, 0}, {}, false},                       // binary, asked for already
        {{T::kIac, T::kWill, 44}, {T::kIac, T::kDont, 44}, false}, // only the client speaks it
        {{T::kIac, T::kDont, 0}, {T::kIac, T::kWont, 0}, false},
        {{T::kIac, T::kWont, 3}, {T::kIac, T::kDont, 3}, false},
    };
    for (const Case &c : cases) {
        TelnetComPort telnet;
        Bytes greeting;
        // The offers have to be out first: the cases with an empty answer rest on the option
        // having been asked for already.
        telnet.Greeting(greeting);
        const Decoded got = Feed(telnet, c.fromServer);
        EXPECT_TRUE(got.readable);
        EXPECT_TRUE(got.line.empty());
        EXPECT_EQ(got.answer, c.answer);
        EXPECT_EQ(telnet.ComPortAgreed(), c.agreed);
        // the same again is not answered again where it agreed
        if (c.answer.empty()) {
            EXPECT_TRUE(Feed(telnet, c.fromServer).answer.empty());
        }
    }
}

TEST(TelnetComPort, NotificationsAreReadAndDropped) {
    TelnetComPort telnet;
    // a reply to SET-BAUDRATE (101) with a 255 inside, then data
    const Bytes wire{T::kIac, T::kSb, 44, 101, 0x00, 0x00, 0xFF, 0xFF, 0x00, T::kIac, T::kSe, 0x41, T::kIac, 241, 0x42};
    const Decoded got = Feed(telnet, wire);
    EXPECT_TRUE(got.readable);
    // The doubled 255 belongs to the rate (0x0000FF00, 65280), so it must not end the block; only
    // IAC SE does. The two-byte command IAC 241 between the data bytes leaves nothing on the line
    // either.
    EXPECT_EQ(got.line, (Bytes{0x41, 0x42}));
}

TEST(TelnetComPort, AStreamThatIsNoTelnetCannotBeRead) {
    TelnetComPort telnet;
    // Inside a block an IAC may be followed by a second IAC or by SE; 0x41 is neither.
    EXPECT_FALSE(Feed(telnet, {T::kIac, T::kSb, 44, 1, T::kIac, 0x41}).readable);
    TelnetComPort endless;
    Bytes longSub{T::kIac, T::kSb, 44};
    // The three opening bytes stay and 197 filler bytes follow without an IAC SE, so the reader
    // has to give up instead of collecting on.
    longSub.resize(200, 0x20);
    EXPECT_FALSE(Feed(endless, longSub).readable);
}

TEST(TelnetComPort, SetsTheServersLineFormatAndPurges) {
    TelnetComPort telnet;
    DCB dcb{};
    dcb.BaudRate = 19200;
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = TWOSTOPBITS;
    Bytes wire;
    telnet.LineFormat(dcb, wire);
    // The rate goes out as four bytes, high byte first: 19200 is 0x00004B00. Parity is not passed
    // on as the DCB has it: EVENPARITY is 2 there and 3 on the wire.
    const Bytes expected{T::kIac, T::kSb, 44, 1, 0x00, 0x00,    0x4B,   0x00, T::kIac, T::kSe, // 19200
                         T::kIac, T::kSb, 44, 2, 7,    T::kIac, T::kSe,                        // 7 data bits
                         T::kIac, T::kSb, 44, 3, 3,    T::kIac, T::kSe,                        // even
                         T::kIac, T::kSb, 44, 4, 2,    T::kIac, T::kSe,                        // two stop bits
                         T::kIac, T::kSb, 44, 5, 1,    T::kIac, T::kSe};                       // no flow control
    EXPECT_EQ(wire, expected);
    dcb.BaudRate = 0x0001FFFF; // a 255 in the rate is doubled
    telnet.LineFormat(dcb, wire);
    // Four opening bytes, then 00 01 and two doubled 255s make ten; the eleventh is the IAC that
    // begins the closing IAC SE.
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 11),
              (Bytes{T::kIac, T::kSb, 44, 1, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    telnet.Purge(PURGE_RXCLEAR, wire);
    EXPECT_EQ(wire, (Bytes{T::kIac, T::kSb, 44, 12, 1, T::kIac, T::kSe}));
    telnet.Purge(PURGE_RXCLEAR | PURGE_TXCLEAR, wire);
    EXPECT_EQ(wire, (Bytes{T::kIac, T::kSb, 44, 12, 3, T::kIac, T::kSe}));
    telnet.Purge(0, wire);
    // The buffer still held the previous purge, so being empty shows that the call replaces its
    // content even when there is nothing to send.
    EXPECT_TRUE(wire.empty());
}

} // namespace
