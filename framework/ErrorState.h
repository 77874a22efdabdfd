// The outcome of a driver's last failing operation: a code 0..9 with fixed GBK
// messages, and a custom text for code 9.
#pragma once

#include <cstdint>
#include <string>

enum : int32_t {
    ERR_OK = 0,
    ERR_INIT = 1,
    ERR_DEVICE_ADDRESS = 2,
    ERR_REGISTER = 3,
    ERR_DATA_TYPE = 4,
    ERR_READ = 5,
    ERR_WRITE = 6,
    ERR_TIMEOUT = 7,
    ERR_UNKNOWN = 8,
    ERR_CUSTOM = 9,
};

constexpr int32_t kErrorCodeCount = 10;

// The message table in GBK (code page 936), indexed by code. Slot 9 holds the
// label of the custom message; GetText never returns it.
extern const char *const kErrorMessages[kErrorCodeCount];

class ErrorState {
public:
    ErrorState() = default;

    // Stores a code 0..8. Refuses 9 (only SetCustom sets it) and any code
    // outside the table, which keeps GetText within it.
    int32_t Set(int32_t newCode);

    // Copies the text and sets code 9; refuses a null text. Part of the error
    // record's documented contract (code 9 and its text); no driver of this
    // module sets a custom message.
    int32_t SetCustom(const char *text);

    int32_t GetCode(int32_t reset);

    // The message of the code on entry. Table messages live for ever; the custom
    // one until the next SetCustom or the destruction of this record.
    const char *GetText(int32_t reset);

private:
    int32_t code = ERR_OK;
    std::string customText;
};
