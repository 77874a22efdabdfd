/*
 * Turns trace text back into read requests in three steps: the trace is split into lines, the hex
 * of a "TX" line becomes bytes, and ReadRequestOf checks and decodes them. That last step also
 * takes bytes from any other source, so both routes accept the same frames. A rejected line or
 * frame leaves the caller's request untouched.
 */
#include "tools/bench/TracedRequests.h"

#include <cctype>
#include <cstdint>
#include <sstream>

#include "modbus/ModbusFrame.h"

namespace {

constexpr size_t kReadRequestLength = 8;

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

bool ParseTracedRequest(const std::string &line, BenchRequest *request) {
    // "[  stamp] TX 01 03 00 09 00 01 54 08", then for frames that read as
    // text two spaces and the text in quotes.
    const size_t close = line.find("] TX ");
    if (line.empty() || line[0] != '[' || close == std::string::npos)
        return false;
    std::vector<uint8_t> bytes;
    std::istringstream tokens(line.substr(close + 5));
    std::string token;
    while (tokens >> token) {
        // The quoted text ends the hex here: even a two-character token such as "A with its
        // opening quote fails the digit test.
        if (token.size() != 2 || HexDigit(token[0]) < 0 || HexDigit(token[1]) < 0)
            break;
        bytes.push_back(static_cast<uint8_t>(HexDigit(token[0]) * 16 + HexDigit(token[1])));
    }
    return ReadRequestOf(bytes, request);
}

bool ReadRequestOf(const std::vector<uint8_t> &bytes, BenchRequest *request) {
    // The length is tested first, so bytes[1] is not read from an empty vector.
    if (bytes.size() != kReadRequestLength || bytes[1] < 1 || bytes[1] > 4)
        return false;
    // The CRC travels low byte first, while the fields below are high byte first: 54 08 is 0x0854,
    // but 00 09 is start 9.
    const uint16_t crc = Crc16(bytes.data(), kReadRequestLength - 2);
    if (bytes[6] != (crc & 0xFF) || bytes[7] != (crc >> 8))
        return false;
    request->station = bytes[0];
    request->function = bytes[1];
    request->start = static_cast<uint16_t>(bytes[2] << 8 | bytes[3]);
    request->count = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    return true;
}

std::vector<BenchRequest> TracedRequests(const std::string &trace) {
    std::vector<BenchRequest> requests;
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        BenchRequest request;
        if (ParseTracedRequest(line, &request))
            requests.push_back(request);
    }
    return requests;
}
