// One value cache per station for one kind of element of one area. A station
// gets its cache the first time a read or write for it reaches the table and
// keeps it until the table is destroyed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "modbus/ValueCache.h"

template <typename Cache> class StationTable {
public:
    StationTable() = default;
    StationTable(const StationTable &) = delete;
    StationTable &operator=(const StationTable &) = delete;
    virtual ~StationTable() = default;

    Cache *Find(uint32_t station) const {
        auto it = caches.find(station);
        return it == caches.end() ? nullptr : it->second.get();
    }

    Cache &FindOrCreate(uint32_t station) {
        auto it = caches.find(station);
        if (it != caches.end())
            return *it->second;
        // Built before it is inserted, so a failed allocation leaves no empty slot.
        auto cache = std::make_unique<Cache>();
        return *caches.emplace(station, std::move(cache)).first->second;
    }

private:
    std::map<uint32_t, std::unique_ptr<Cache>> caches;
};

class BitStationTable : public StationTable<BitCache> {};
class WordStationTable : public StationTable<WordCache> {};
class LongStationTable : public StationTable<LongCache> {};
