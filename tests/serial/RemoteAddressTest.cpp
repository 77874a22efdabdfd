/*
 * Holds a parser of URL-style line addresses to its accepted forms, its limits and its conduct on
 * failure. Each good text is parsed, compared field by field, written back as text and parsed
 * again, so the parser and the writer must agree. A refused text must yield false and a reason,
 * and leave the caller's result as it was.
 */
#include <gtest/gtest.h>

#include "serial/RemoteAddress.h"

namespace {

// A row whose text sets no time expects 1000 and 2000, which pins the defaults; the last row sets
// only reconnect and still expects 1000 for connect.
struct Good {
    const char *text;
    RemoteKind kind;
    const char *host;
    uint16_t port;
    uint32_t connectMs;
    uint32_t reconnectMs;
};

TEST(RemoteAddress, ReadsTheForms) {
    const Good cases[] = {
        {"tcp://10.0.0.7:4001", RemoteKind::RawTcp, "10.0.0.7", 4001, 1000, 2000},
        {"modbus-tcp://plc-3.plant:502", RemoteKind::ModbusTcp, "plc-3.plant", 502, 1000, 2000},
        {"tcp://[::1]:65535", RemoteKind::RawTcp, "::1", 65535, 1000, 2000},
        {"rfc2217://ds-7:2217", RemoteKind::Rfc2217, "ds-7", 2217, 1000, 2000},
        {"tcp://localhost:1?connect=250&reconnect=0", RemoteKind::RawTcp, "localhost", 1, 250, 0},
        {"modbus-tcp://h:502?reconnect=3600000", RemoteKind::ModbusTcp, "h", 502, 1000, 3600000},
    };
    for (const Good &c : cases) {
        SCOPED_TRACE(c.text);
        RemoteAddress address;
        std::string reason;
        ASSERT_TRUE(ParseRemoteAddress(c.text, address, &reason)) << reason;
        EXPECT_EQ(address.kind, c.kind);
        EXPECT_EQ(address.host, c.host);
        EXPECT_EQ(address.port, c.port);
        EXPECT_EQ(address.connectMs, c.connectMs);
        EXPECT_EQ(address.reconnectMs, c.reconnectMs);
        // what the port opens reads back as the same address
        RemoteAddress again;
        // The written text is judged by its meaning, not its spelling. For "::1" the writer must
        // put the brackets back, since the bare form is refused below. The null reason must be
        // accepted too.
        ASSERT_TRUE(ParseRemoteAddress(RemoteAddressText(address), again, nullptr));
        EXPECT_EQ(again.host, address.host);
        EXPECT_EQ(again.port, address.port);
        EXPECT_EQ(again.kind, address.kind);
        EXPECT_EQ(again.connectMs, address.connectMs);
        EXPECT_EQ(again.reconnectMs, address.reconnectMs);
    }
}

TEST(RemoteAddress, RefusesWhatIsNoRemoteLine) {
    const char *const cases[] = {
        "",
        "COM3",
        "/dev/ttyUSB0",
        "udp://h:1",
        "tcp://h",
        "tcp://:502",
        "tcp://h:0",
        "tcp://h:65536",
        "tcp://h:502x",
        "tcp://h:-1",
        "tcp://::1:502",
        "tcp://[::1]502",
        "tcp://h;rm -rf:502",
        "tcp://h:502?connect=0",
        "tcp://h:502?connect=3600001",
        "tcp://h:502?timeout=5",
        "tcp://h:502?reconnect=",
        "tcp://h:502?",
    };
    for (const char *text : cases) {
        SCOPED_TRACE(text);
        RemoteAddress address;
        // This mark shows up a parser that stores the host and only then fails, as it could on
        // port 65536.
        address.host = "untouched";
        std::string reason;
        EXPECT_FALSE(ParseRemoteAddress(text, address, &reason));
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(address.host, "untouched");
    }
}

TEST(RemoteAddress, OnlyAUrlLooksRemote) {
    EXPECT_TRUE(LooksRemote("tcp://h:1"));
    EXPECT_TRUE(LooksRemote("modbus-tcp://h:1"));
    EXPECT_FALSE(LooksRemote("\\\\.\\COM1"));
    EXPECT_FALSE(LooksRemote("/dev/ttyS0"));
    EXPECT_FALSE(LooksRemote(nullptr));
}

} // namespace
