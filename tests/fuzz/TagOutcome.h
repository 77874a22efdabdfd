// What a tag-address parse must leave behind: its result and error code, and
// the fields of the host's TagAddress it writes with their values. A field
// without a value keeps every byte the host put there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "framework/ErrorState.h"
#include "framework/TagRecords.h"
#include "tests/fuzz/Mismatch.h"

struct TagOutcome {
    int32_t result = 0;
    int32_t code = ERR_REGISTER;
    std::optional<int16_t> area;
    std::optional<int32_t> offset;
    std::optional<int16_t> sub[3];
};

// The host's TagAddress as it lies in the host's larger record: the driver's
// fields, then bytes of the host's own that no driver may touch.
struct HostTagRecord {
    TagAddress tag;
    uint8_t hostOwn[36];
};

// The host's record before a parse, filled with one byte and then given its
// data type, as the host sets it.
HostTagRecord HostTagBefore(uint8_t fill, int16_t dataType);

// Checks a parse against the expected outcome, byte for byte over the whole
// record; a mismatch is reported with the text and the configuration, and
// stops the run.
void CheckTagParse(const char *target, const std::string &text, const Configuration &configuration,
                   const HostTagRecord &before, const HostTagRecord &after, int32_t result, int32_t code,
                   const TagOutcome &expected);
