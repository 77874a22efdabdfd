// SIGINT and SIGTERM end a command that runs until stopped. The first one
// sets the stop flag, which the tracing wrapper under the drivers watches, so
// that a call under way ends at once and the command can sum up; a second
// one ends the process at once with kExitInterrupted.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int kExitInterrupted = 130; // 128 + SIGINT, as shells report it

void InstallStopSignals();
const std::atomic<bool> &StopFlag();
bool StopRequested();

// Sleeps up to `milliseconds`, less when a stop is requested.
void SleepUnlessStopped(uint32_t milliseconds);
