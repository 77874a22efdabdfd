/*
 * Counts each station's failures in a row; a reply erases the record, while a demotion lapses by
 * time alone and leaves the count at its threshold.
 */
#include "framework/StationDemotion.h"

bool StationDemotion::Demoted(int32_t station, int64_t nowMs) const {
    const auto found = records.find(station);
    return found != records.end() && found->second.demoted && nowMs < found->second.demotedUntilMs;
}

void StationDemotion::Answered(int32_t station) {
    records.erase(station);
}

bool StationDemotion::Failed(int32_t station, int64_t nowMs, const PortOptions &options) {
    if (options.demoteAfterFailures == 0)
        return false;
    // A first failure creates the record with zero failures; with a threshold of 3, the third
    // demotes.
    Record &record = records[station];
    if (record.failures < options.demoteAfterFailures)
        ++record.failures;
    // A probe that fails demotes the station again at once.
    if (record.failures >= options.demoteAfterFailures) {
        record.demoted = true;
        record.demotedUntilMs = nowMs + options.demotionMs;
        return true;
    }
    return false;
}
