// Z-ASCII frames as the master sends them, and the checks of what the
// instrument answers: the write acknowledgement and the read reply.
//
// A frame is: start character, station "%03d", command ("RW", "WW" or none),
// parameter "%05d,", data, terminator, and the checksum of everything after
// the start character through the terminator as "%02X". frameMode 0 frames
// with ':' and CR LF, any other value with STX and ETX.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "serial/ByteString.h"

constexpr char kZAsciiColon = ':';
constexpr char kZAsciiStx = 0x02;
constexpr char kZAsciiEtx = 0x03;

// The start character and terminator of a framing.
struct ZAsciiFraming {
    char start;
    std::string terminator;
};

ZAsciiFraming FramingFor(int32_t frameMode);

// Sum of the bytes at positions 1 .. length-1, low 8 bits; 0 for length 0 or 1.
uint8_t FrameChecksum(const char *text, size_t length);

// "%02X" of a checksum.
std::string ChecksumText(uint8_t checksum);

// A request frame with the parameter field as it was written, which the
// instrument repeats in its read reply.
struct ZAsciiFrame {
    std::string text;
    std::string parameter; // "%05d,"
};

// Read request: data "1"; command "RW" only for area 0.
ZAsciiFrame BuildReadFrame(int32_t frameMode, int32_t station, int32_t area, int32_t offset);

// Write request: data "%05d" of value; command "WW" only for area 1.
ZAsciiFrame BuildWriteFrame(int32_t frameMode, int32_t station, int32_t area, int32_t offset, int32_t value);

// The first five characters of the request followed by 'S'.
std::string AcknowledgementText(const std::string &request);

// A reply acknowledges the request when its text, up to its first NUL,
// contains the acknowledgement text and the terminator.
bool IsAcknowledgement(const ByteString &reply, const ZAsciiFrame &request, int32_t frameMode);

// Finds the read reply to the request in the reply bytes and hands out its
// value text. The reply is: acknowledgement text, the request's parameter
// field, a decimal value ("-"? digits ("." digits)?), the terminator, and
// optionally the two checksum characters. It is taken at its last
// occurrence, bytes before that being the stale end of an earlier answer.
// Nothing after the terminator: accepted without checksum. One character:
// refused (a cut checksum). Two or more: the first two must be the checksum;
// after them no other answer of the station may begin (the start character
// and the station digits), anything else is ignored. NUL bytes are ordinary
// bytes here.
// `why`, when given, names the refusal for the frame trace: "no answer of
// the station and parameter", "bad value text", "cut reply" (no terminator, or
// one checksum character), "bad checksum", "two answers".
bool FindReadReply(const ByteString &reply, const ZAsciiFrame &request, int32_t frameMode, std::string *valueText,
                   const char **why = nullptr);
