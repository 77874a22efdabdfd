// One Modbus read request of a scan, as the benchmark's masters replay it:
// station, function code (1 to 4), 0-based start and count. Request files
// hold one request a line, "station function start count", so that the
// libmodbus master (a C program) reads them with one fscanf.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

struct BenchRequest {
    int32_t station = 0;
    uint8_t function = 0;
    uint16_t start = 0;
    uint16_t count = 0;

    bool operator==(const BenchRequest &other) const {
        return station == other.station && function == other.function && start == other.start && count == other.count;
    }
};

void WriteRequests(std::ostream &out, const std::vector<BenchRequest> &requests);

// False, with the line number in `error`, at the first line that is not a
// read request of functions 1 to 4.
bool ReadRequests(std::istream &in, std::vector<BenchRequest> *requests, std::string *error);
