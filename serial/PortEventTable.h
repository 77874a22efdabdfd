// The process-wide table of shared ports by port index (0 is COM1): the
// completion event of the port object that opened each port, its handle, and
// how many port objects use it, so that the last user releases it.
#pragma once

#include <cstdint>

#include "compat/WinTypes.h"
#include "serial/LineState.h"

class PortEventTable {
public:
    static constexpr int32_t kCapacity = 256; // COM1 to COM256

    struct Entry {
        HANDLE handle = nullptr;
        HANDLE event = nullptr;
        uint32_t users = 0;
        LineState line; // shared by every user of the port
    };

    // The table the module's drivers share.
    static PortEventTable &Process();

    bool Covers(int32_t port) const { return port >= 0 && port < kCapacity; }

    // The entry of a covered port index.
    Entry &At(int32_t port) { return entries[port]; }
    const Entry &At(int32_t port) const { return entries[port]; }

private:
    Entry entries[kCapacity];
};
