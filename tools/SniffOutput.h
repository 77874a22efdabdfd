// How sniff shows what it saw: one row per frame (a table, CSV with a header,
// or JSON Lines), the per-station summary at the end, and the capture file
// for Wireshark.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>

#include "tools/SniffPairing.h"

class SniffOutput {
public:
    // Frame times are milliseconds of the capture's clock; `wallStartMs` is
    // the UTC time (ms since 1970) at its 0. The table shows the bytes of
    // noise, and with `showBytes` those of every frame; CSV and JSON always.
    SniffOutput(std::ostream &out, OutputFormat format, Protocol protocol, double wallStartMs, bool showBytes);

    void Event(const SniffEvent &event);

private:
    std::ostream &out;
    OutputFormat format;
    Protocol protocol;
    double wallStartMs;
    bool showBytes;
    bool headerDone = false;
};

// The summary of every station seen, as text lines.
void WriteSniffSummary(std::ostream &out, const std::map<int32_t, StationSummary> &stations);

// "01 03 00 00 00 0A C5 CD".
std::string HexBytes(const std::vector<uint8_t> &bytes);
// "CRC ok", "bad CRC", "checksum ok", "no checksum", "bad checksum", "noise".
std::string CheckText(Protocol protocol, FrameCheck check);

// A pcap file (link type USER0 = 147), one packet per frame with its time
// stamp: Wireshark decodes it as Modbus RTU once DLT_USER 0 is given the
// payload protocol "mbrtu".
class PcapWriter {
public:
    ~PcapWriter();
    // False with the reason when the file cannot be written.
    bool Open(const std::string &path, std::string *error);
    bool IsOpen() const { return file != nullptr; }
    void Frame(const std::vector<uint8_t> &bytes, double wallMs);

private:
    std::FILE *file = nullptr;
};

constexpr uint32_t kPcapLinkTypeUser0 = 147;
