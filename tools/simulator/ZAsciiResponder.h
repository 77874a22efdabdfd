// A simulated Z-ASCII instrument (or several, one per station number): every
// parameter holds a value, reads are answered with the read reply and writes
// stored and acknowledged. Parameters of SimulatorFaults.h answer wrongly.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "zascii/ZAsciiInstrument.h"

namespace simulator {

class ZAsciiResponder {
public:
    // Station numbers 1..255.
    bool AddStation(int32_t station);
    bool Serves(int32_t station) const { return stations.count(station) != 0; }

    // The decimal text of a parameter as a read reply carries it.
    std::string ValueText(int32_t station, int32_t parameter) const;

    // Stores an integer in a parameter, as a write of the master would.
    void SetValue(int32_t station, int32_t parameter, int32_t value) { written[station][parameter] = value; }

    // The answer to a parsed request; empty for none (a station not served).
    std::string Answer(const ZAsciiRequest &request);

private:
    std::set<int32_t> stations;
    std::map<int32_t, std::map<int32_t, int32_t>> written; // station -> parameter -> value
};

} // namespace simulator
