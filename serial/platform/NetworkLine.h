// A remote line as the emulation core sees it: a TCP
// connection to a serial device server (the line's bytes as they are, or with
// the Telnet COM-port control, which sets the server's serial port to the
// port's line format and purges its queues) or to a Modbus/TCP server
// (ModbusTcpFraming between the driver's RTU frames and the connection); a
// LineCodec does what lies between. RTS and DTR do not exist on it.
//
// The connection is made when the port is opened, within the address's
// connect time; a lost or refused connection fails every read until the next
// write, which connects again, at most once per reconnect time, and fails at
// once in between. No call waits longer than its time-outs or the connect
// time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "serial/RemoteAddress.h"
#include "serial/platform/LineCodec.h"
#include "serial/platform/LineDevice.h"
#include "serial/platform/TcpSocket.h"
#include "serial/platform/TelnetComPort.h"

#include <memory>
#include <vector>

class NetworkLine final : public LineDevice {
public:
    explicit NetworkLine(const RemoteAddress &address);
    NetworkLine(const NetworkLine &) = delete;
    NetworkLine &operator=(const NetworkLine &) = delete;
    ~NetworkLine() override;

    // One connection attempt, bounded by the address's connect time; 0 or the
    // error (ERROR_FILE_NOT_FOUND for a name that does not resolve or a server
    // that refuses, ERROR_TIMEOUT for one that does not answer, and for a
    // Telnet server that does not agree to the COM-port control in that time).
    DWORD Connect();

    // Keeps the line format, and sets the server's port to it where the
    // codec can (now, and again after every new connection).
    void SetLineFormat(const DCB &format);

    size_t BytesWaiting(int64_t &lastArrivalMs) override;
    void Take(uint8_t *buffer, size_t count) override;
    DWORD Failure() override;
    DWORD Send(const uint8_t *bytes, DWORD length, DWORD &sent) override;
    DWORD TakeEvents(DWORD mask) override;
    DWORD Purge(DWORD flags) override;
    // A device server is a network bridge, a Telnet one a Telnet port; a
    // Modbus/TCP connection hands over each reply whole, by its header.
    DWORD ProviderSubType() const override {
        return address.kind == RemoteKind::Rfc2217 ? PST_TCPIP_TELNET : PST_NETWORK_BRIDGE;
    }
    bool WholeFrames() const override { return address.kind == RemoteKind::ModbusTcp; }

    // Waits at most `ms` for bytes from the connection; false at once when
    // there is no connection to wait on (the caller then sleeps instead).
    bool Poll(int64_t ms);

private:
    void Drain();
    void Lost(DWORD error);
    void Deliver(const uint8_t *bytes, size_t count);
    // Sends what the codec wants the far end to have; false once the
    // connection is lost.
    bool SendControl(const std::vector<uint8_t> &wire);
    // Waits for the Telnet server's agreement, until `deadline`.
    bool AwaitAgreement(int64_t deadline);

    RemoteAddress address;
    TcpSocket socket;
    int64_t lastAttemptMs = 0;
    bool attempted = false;
    DWORD failure = 0;
    std::deque<uint8_t> input;
    int64_t lastArrival = 0;
    std::unique_ptr<LineCodec> codec;
    TelnetComPort *telnet = nullptr; // the codec, where it is Telnet's
    bool formatSet = false;
};
