// SIGINT and SIGTERM end a command that runs until stopped.
#pragma once

#include <atomic>
#include <cstdint>

void InstallStopSignals();
const std::atomic<bool> &StopFlag();
bool StopRequested();

// Sleeps up to `milliseconds`, less when a stop is requested.
void SleepUnlessStopped(uint32_t milliseconds);
