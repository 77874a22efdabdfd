// Where a remote line ends: the device server or Modbus/TCP gateway a port
// option names instead of a local COM port, written as a URL.
//
//   tcp://HOST:PORT          the raw bytes of a serial device server
//   rfc2217://HOST:PORT      the same with the server's serial port set by
//                            the Telnet COM-port control (RFC 2217)
//   modbus-tcp://HOST:PORT   Modbus/TCP (MBAP framing, no CRC on the wire)
//
// optionally followed by ?connect=MS&reconnect=MS: how long one connection
// attempt may take (default 1000) and how often a lost connection is tried
// again at most (default 2000). HOST is a name or a numeric address (IPv6 in
// brackets); PORT is 1..65535. Parsing never throws and reads nothing outside
// the text.
#pragma once

#include <cstdint>
#include <string>

enum class RemoteKind {
    RawTcp,    // the line's bytes as they are
    Rfc2217,   // Telnet with the COM-port control
    ModbusTcp, // Modbus/TCP framing
};

struct RemoteAddress {
    RemoteKind kind = RemoteKind::RawTcp;
    std::string host;
    uint16_t port = 0;
    uint32_t connectMs = 1000;
    uint32_t reconnectMs = 2000;

    static constexpr uint32_t kLongestMs = 3600000;
};

// True when the text names a remote line at all (it has a "scheme://"); a
// local device name never does.
bool LooksRemote(const char *text);

// Fills `address` from the text; false with a reason a user can act on when
// the text is not one of the forms above (address untouched then).
bool ParseRemoteAddress(const std::string &text, RemoteAddress &address, std::string *reason);

// The URL of `address`, in the form ParseRemoteAddress reads.
std::string RemoteAddressText(const RemoteAddress &address);
