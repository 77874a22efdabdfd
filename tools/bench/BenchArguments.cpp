/*
 * Checks numbers and station lists strictly, and sets the caller's result only when the whole text
 * is valid.
 */
#include "tools/bench/BenchArguments.h"

#include <sstream>

bool ParseBenchNumber(const std::string &text, unsigned long high, unsigned long *value) {
    // Ten digits hold every 32-bit number; longer ones are refused before
    // they could overflow.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long long parsed = std::stoull(text);
    if (parsed > high)
        return false;
    *value = static_cast<unsigned long>(parsed);
    return true;
}

// An empty item, as in "1,,2", is refused as a number.
bool ParseBenchStations(const std::string &text, std::vector<int32_t> *stations) {
    std::vector<int32_t> parsed;
    std::istringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        unsigned long station = 0;
        if (!ParseBenchNumber(item, 254, &station) || station == 0)
            return false;
        parsed.push_back(static_cast<int32_t>(station));
    }
    // Reading by commas yields no item after a final one, so "1,2," needs its own check. Empty
    // text stops at the first test, before back() is called.
    if (parsed.empty() || text.back() == ',')
        return false;
    *stations = std::move(parsed);
    return true;
}
