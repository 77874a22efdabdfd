// Finding the rate and parity of a busy line by listening: each candidate
// setting is tried in turn for a short window, and the first one under which
// the bytes form frames whose checks pass is taken. A wrong rate or parity
// gives bytes (or none, where the receiver drops those with parity or framing
// errors) that hardly ever pass a CRC.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/SniffFrames.h"

struct LineSetting {
    uint32_t baud = 9600;
    std::string parity = "none";
};

struct SettingScore {
    size_t goodFrames = 0; // frames whose check passed
    size_t goodBytes = 0;  // their bytes
    size_t otherBytes = 0; // bytes in noise and in frames whose check failed
};

SettingScore ScoreSample(Protocol protocol, uint32_t baud, const std::vector<TimedByte> &sample);

// At least two frames pass their check and they hold at least half of the
// bytes (a window starts and ends in the middle of frames).
bool SettingFits(const SettingScore &score);

// The settings a command tries, rate by rate and within a rate parity by
// parity: the rate (or list of rates) and parity given, or with `auto`
// every rate of the host's table (the common ones first) and even, none, odd.
std::vector<LineSetting> SettingsToTry(const ToolCommand &command);

// "9600 even".
std::string SettingText(const LineSetting &setting);

// Listens under each candidate in turn (`listen` gives the bytes of one
// window at that setting, or stops the search by returning false) and
// reports each try to `progress`. The first setting that fits; false when
// none does.
bool FindLineSetting(Protocol protocol, const std::vector<LineSetting> &candidates,
                     const std::function<bool(const LineSetting &, std::vector<TimedByte> *)> &listen,
                     const std::function<void(const LineSetting &, const SettingScore &)> &progress,
                     LineSetting *found);
