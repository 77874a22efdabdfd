/*
 * Prepares the host's record for a tag-address parse and compares what the parse left with what
 * the grammar expects. HostTagBefore makes the starting record; CheckTagParse copies it, patches
 * in only the expected fields and compares all bytes, so a stray write shows as well as a missing
 * one.
 */
#include "tests/fuzz/TagOutcome.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "tests/fuzz/Mismatch.h"

namespace {

// The offsets passed in are those within TagAddress; they fit the whole record because tag is its
// first member. The type of the value sets how many bytes change.
template <typename T> void Put(HostTagRecord &record, size_t offset, T value) {
    std::memcpy(reinterpret_cast<unsigned char *>(&record) + offset, &value, sizeof value);
}

std::string Hex(const HostTagRecord &record) {
    std::string out;
    const auto *bytes = reinterpret_cast<const unsigned char *>(&record);
    for (size_t i = 0; i < sizeof record; ++i) {
        // Room for two digits, the separating space and the terminating zero.
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X%s", bytes[i], i + 1 < sizeof record ? " " : "");
        out += pair;
    }
    return out;
}

} // namespace

HostTagRecord HostTagBefore(uint8_t fill, int16_t dataType) {
    HostTagRecord record;
    std::memset(&record, fill, sizeof record);
    record.tag.DataType = dataType;
    return record;
}

void CheckTagParse(const char *target, const std::string &text, const Configuration &configuration,
                   const HostTagRecord &before, const HostTagRecord &after, int32_t result, int32_t code,
                   const TagOutcome &expected) {
    HostTagRecord wanted = before;
    // An empty optional leaves the host's bytes in place, while a present 0 is written. For 4x10,5
    // as DT_WORD this puts Area 3, Offset 10 and Sub[0] 5, and Sub[1] and Sub[2] keep the fill.
    if (expected.area)
        Put(wanted, offsetof(TagAddress, Area), *expected.area);
    if (expected.offset)
        Put(wanted, offsetof(TagAddress, Offset), *expected.offset);
    for (size_t k = 0; k < 3; ++k) {
        if (expected.sub[k])
            Put(wanted, offsetof(TagAddress, Sub) + k * sizeof(int16_t), *expected.sub[k]);
    }
    char what[512];
    if (result != expected.result || code != expected.code) {
        std::snprintf(what, sizeof what, "result %d code %d, the grammar gives result %d code %d", result, code,
                      expected.result, expected.code);
        ReportMismatch(target, text, configuration, what);
    }
    if (std::memcmp(&after, &wanted, sizeof after) != 0) {
        ReportMismatch(target, text, configuration,
                       "record after the parse:\n    got    " + Hex(after) + "\n    wanted " + Hex(wanted) +
                           "\n    before " + Hex(before));
    }
}
