// The numbers on the command lines of the benchmark's programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Decimal digits only, at most `high`; false otherwise.
bool ParseBenchNumber(const std::string &text, unsigned long high, unsigned long *value);

// "1,2,3,4": stations 1 to 254; false (the list left alone) for anything else.
bool ParseBenchStations(const std::string &text, std::vector<int32_t> *stations);
