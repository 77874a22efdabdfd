/*
 * Writes benchmark requests as lines of four numbers and reads them back; the caller's list is
 * replaced only once the whole input has been accepted.
 */
#include "tools/bench/BenchRequest.h"

#include <sstream>

void WriteRequests(std::ostream &out, const std::vector<BenchRequest> &requests) {
    // The function is a uint8_t, which a stream would print as a character without the cast.
    for (const BenchRequest &request : requests)
        out << request.station << ' ' << static_cast<unsigned>(request.function) << ' ' << request.start << ' '
            << request.count << '\n';
}

bool ReadRequests(std::istream &in, std::vector<BenchRequest> *requests, std::string *error) {
    std::vector<BenchRequest> read;
    std::string line;
    // Blank lines are skipped but still counted, so the number in an error matches the input.
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty())
            continue;
        std::istringstream fields(line);
        long station = 0, function = 0, start = 0, count = 0;
        std::string rest;
        // Reading into rest succeeds only if something follows the fourth number, so a fifth field
        // is refused.
        if (!(fields >> station >> function >> start >> count) || (fields >> rest) || station < 0 || station > 255 ||
            function < 1 || function > 4 || start < 0 || start > 65535 || count < 1 || count > 65535 - start + 1) {
            *error = "line " + std::to_string(number) + ": not 'station function start count': " + line;
            return false;
        }
        read.push_back(BenchRequest{static_cast<int32_t>(station), static_cast<uint8_t>(function),
                                    static_cast<uint16_t>(start), static_cast<uint16_t>(count)});
    }
    *requests = std::move(read);
    return true;
}
