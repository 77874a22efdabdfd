// The instrument's side of Z-ASCII: taking a request frame apart and building
// the answers a driver accepts, the read reply and the write acknowledgement.
// Simulated instruments and tests answer with these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct ZAsciiRequest {
    int32_t frameMode = 0;     // 0 for ':' and CR LF, 1 for STX and ETX
    int32_t station = 0;       // the three station digits
    std::string command;       // "RW", "WW" or empty
    bool read = false;         // data "1"; otherwise a write of `value`
    int32_t parameter = 0;     // the parameter number
    std::string parameterText; // "%05d," as the master wrote it
    int32_t value = 0;         // written value (writes only)
    std::string ackText;       // first five characters of the frame and 'S'
};

enum class ZAsciiParse {
    Complete,   // a whole frame with a correct checksum; `consumed` bytes taken
    Incomplete, // the bytes are the beginning of a frame; wait for more
    Invalid,    // no frame starts here (start, layout or checksum wrong); drop a byte and look again
};

// Takes the frame at the start of the bytes apart.
ZAsciiParse ParseZAsciiRequest(const char *bytes, size_t length, ZAsciiRequest *request, size_t *consumed);

// Hands every whole request frame in the bytes to `take`, in order, with the
// frame's own text, skipping each byte no frame starts at. Returns how many
// bytes it used up: what follows is the beginning of a frame still to come.
size_t ScanZAsciiRequests(const char *bytes, size_t length,
                          const std::function<void(const ZAsciiRequest &, std::string_view frame)> &take);

// The read reply: ackText, parameterText, the value text, the terminator and,
// unless withChecksum is false, the checksum of all after the start character.
std::string BuildReadReply(const ZAsciiRequest &request, const std::string &valueText, bool withChecksum = true);

// The write acknowledgement: ackText, the terminator and the checksum.
std::string BuildWriteAcknowledgement(const ZAsciiRequest &request);

// Ways a simulated instrument answers a request, on purpose wrong but the
// first. Shared by simulators and tests so that both mean the same fault.
enum class ZAsciiFault : int32_t {
    None = 0,         // the proper answer
    Silent = 1,       // no answer at all
    NoChecksum = 2,   // the answer ends with the terminator
    BadChecksum = 3,  // the checksum is one off
    CutChecksum = 4,  // only the first checksum character
    NoTerminator = 5, // neither terminator nor checksum
    WrongEcho = 6,    // a read reply names the next parameter; an acknowledgement the next station
    StaleBefore = 7,  // the cut end of an earlier read reply of value 777 comes first, and
                      // before a read reply also that whole earlier reply
    NulBefore = 8,    // a NUL byte comes first
    Cut = 9,          // only the first half of the answer
};

// The answer to the request with the fault: a read reply carrying valueText,
// or a write acknowledgement (valueText unused). Empty for Silent.
std::string AnswerZAsciiRequest(const ZAsciiRequest &request, const std::string &valueText, ZAsciiFault fault);
