#include "serial/PortSharing.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "serial/LineNotes.h"
#include "serial/RemoteAddress.h"

namespace {

constexpr uint32_t kQueueSize = 2048;
constexpr int32_t kFlowHoldDtrRts = 2;
constexpr int32_t kReadWhatArrivesIn30Ms = 2;

// The direction modes of the host's settings that drive RTS around a request.
bool DrivesRts(int16_t directionMode) {
    return directionMode == 1 || directionMode == 2;
}

// RS-485 with the port's own direction control, where the options ask for
// it: the port takes RTS over, or refuses and the exchanges drive it as
// always. A refusal is told once per port.
void HandDirectionToPort(CSerialPort &port, LineState &line, int32_t index) {
    line.portDrivesRts = false;
    const PortOptions &options = line.options;
    if (options.rs485 == Rs485Control::Rts)
        return;
    Rs485Mode mode;
    mode.control = options.rs485;
    mode.delayBeforeSendMs = options.rtsBeforeSendMs;
    // The driver's own hold after a request is no delay the port needs: only
    // a hold the integrator chose is handed on.
    mode.delayAfterSendMs = options.rtsAfterSendMs != PortOptions{}.rtsAfterSendMs ? options.rtsAfterSendMs : 0;
    const int32_t refused = port.SetRs485Mode(mode);
    if (refused == 0) {
        line.portDrivesRts = true;
        return;
    }
    const std::string note = std::string("Rs485=") + Rs485ControlName(options.rs485) + " refused by the port (error " +
                             std::to_string(refused) + "); the driver raises and lowers RTS itself";
    if (line.trace != nullptr)
        line.trace->Note(note);
    if (line.rs485RefusalTold)
        return;
    line.rs485RefusalTold = true;
    LineNote("COM" + std::to_string(index + 1) + ": " + note);
}

// The frame trace of a port the options give a TraceFile; the trace of an
// earlier open is written out first.
void StartTrace(CSerialPort &port, LineState &line, int32_t index) {
    line.trace.reset();
    if (!line.options.traceFile.empty()) {
        line.trace = std::make_shared<FrameTrace>(TraceFile::Named(line.options.traceFile, line.options.traceMaxBytes),
                                                  "COM" + std::to_string(index + 1));
    }
    port.SetTrace(line.trace.get());
}

// Whether this port object holds the handle of a table entry that is still in
// use, and so counts among its users.
bool HoldsLiveEntry(const CSerialPort &port, const PortEventTable &table, const PortUse &use) {
    if (port.Handle() == nullptr || !table.Covers(use.index)) {
        return false;
    }
    const PortEventTable::Entry &entry = table.At(use.index);
    return entry.users > 0 && entry.handle == port.Handle();
}

// What the port object opens: the COM port, or the remote line the port's
// options name, connected within the link's time-out.
std::string DeviceName(int32_t index, const PortOptions &options, int32_t timeoutMs) {
    RemoteAddress address;
    if (!options.remote.empty() && ParseRemoteAddress(options.remote, address, nullptr)) {
        address.connectMs = static_cast<uint32_t>(std::min<int64_t>(std::max(timeoutMs, 1), RemoteAddress::kLongestMs));
        address.reconnectMs = options.reconnectMs;
        return RemoteAddressText(address);
    }
    char device[24];
    std::snprintf(device, sizeof(device), "\\\\.\\COM%d", index + 1);
    return device;
}

} // namespace

OpenOutcome OpenLinkPort(CSerialPort &port, PortEventTable &table, CommLink &link, PortUse &use) {
    const CommSettings *settings = link.Settings;
    if (settings == nullptr) {
        return OpenOutcome::Failed;
    }
    const int32_t index = settings->Port;
    if (!table.Covers(index)) {
        return OpenOutcome::Failed;
    }
    PortEventTable::Entry &entry = table.At(index);

    // Another driver of the link opened the port: use its handle and event.
    // A handle in the link that the table no longer holds for a user has been
    // released and is never touched again; the port is opened anew instead.
    if (link.PortHandle != nullptr && entry.users > 0 && entry.handle == link.PortHandle) {
        if (use.index == index && port.Handle() == entry.handle) {
            return OpenOutcome::TookOver; // already one of its users
        }
        if (port.Handle() != nullptr) {
            CloseLinkPort(port, table, use);
        }
        port.Adopt(entry.handle, entry.event);
        port.SetTrace(entry.line.trace.get());
        ++entry.users;
        use.index = index;
        return OpenOutcome::TookOver;
    }

    const PortOptions options = PortOptionsForPort(index);
    if (port.Open(DeviceName(index, options, settings->TimeoutMs).c_str(), kQueueSize, kQueueSize) != 0) {
        return OpenOutcome::Failed;
    }
    if (entry.users > 0) {
        // The table still serves another open handle of this port (a platform
        // without exclusive opens): one entry cannot hold both, so give up.
        port.Close();
        return OpenOutcome::Failed;
    }

    // The host's table ends at 256000; a faster port gets its rate from its options.
    const uint32_t baudRate = options.baudRate != 0 ? options.baudRate : BaudRateForIndex(settings->BaudIndex);
    const int32_t dataBits = settings->EightDataBits != 0 ? 8 : 7;
    const int32_t parity = ParityForIndex(settings->ParityIndex);
    const int32_t stopBits = settings->TwoStopBits != 0 ? TWOSTOPBITS : ONESTOPBIT;
    const int32_t lineFormat = port.SetLineFormat(baudRate, dataBits, parity, stopBits);

    port.SetEventMask(EV_RXCHAR);
    port.SetFlowControl(kFlowHoldDtrRts);
    port.SetReadTimeoutMode(kReadWhatArrivesIn30Ms);

    // Published even with a refused line format, so that the next driver of the
    // link takes the open port over.
    link.PortHandle = port.Handle();
    entry.handle = port.Handle();
    entry.event = port.IoEvent();
    entry.users = 1;
    // The opener's options hold for every user. Whether the line still has to
    // recover outlives a close: a late answer to a request that failed before
    // the port was closed may still be on its way when it is opened again.
    entry.line.options = options;
    StartTrace(port, entry.line, index);
    if (DrivesRts(settings->DirectionMode))
        HandDirectionToPort(port, entry.line, index);
    else
        entry.line.portDrivesRts = false;
    use.index = index;
    return lineFormat == 0 ? OpenOutcome::Opened : OpenOutcome::LineFormatRefused;
}

void CloseLinkPort(CSerialPort &port, PortEventTable &table, PortUse &use) {
    if (HoldsLiveEntry(port, table, use)) {
        PortEventTable::Entry &entry = table.At(use.index);
        // The other users still wait for received bytes on this port: only
        // its last user changes its event mask.
        if (--entry.users == 0) {
            if (entry.line.portDrivesRts) {
                // The next program on the port finds it as a plain port.
                port.SetRs485Mode(Rs485Mode{});
                entry.line.portDrivesRts = false;
            }
            port.SetEventMask(0xFFFFFFFFu);
            port.Close();
            entry.handle = nullptr;
            entry.event = nullptr;
            entry.line.trace.reset(); // written out as it goes
        } else {
            port.Detach();
        }
    } else if (port.Handle() != nullptr && use.index < 0) {
        // A port this object opened without publishing it: its own to release.
        port.SetEventMask(0xFFFFFFFFu);
        port.Close();
    } else {
        // A handle the table does not vouch for: never release it from here.
        port.Detach();
    }
    use.index = -1;
}

LineState *SharedLineState(PortEventTable &table, const PortUse &use) {
    return table.Covers(use.index) && table.At(use.index).users > 0 ? &table.At(use.index).line : nullptr;
}
