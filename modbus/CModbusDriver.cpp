#include "modbus/CModbusDriver.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr int32_t kElementDigits = 7; // the element number's buffer holds eight characters
constexpr int32_t kCountDigits = 35;  // the count's buffer holds 36
constexpr int32_t kRegisterTypes = DT_SHORT | DT_WORD | DT_BCD | DT_LONG | DT_FLOAT;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether text begins with prefix, letters compared without regard to case.
bool StartsWithNoCase(const char *text, const char *prefix) {
    for (; *prefix != '\0'; ++text, ++prefix)
        if (Lower(*text) != Lower(*prefix))
            return false; // also at the end of text
    return true;
}

bool IsRegisterType(int16_t dataType) {
    switch (dataType) {
    case DT_SHORT:
    case DT_WORD:
    case DT_BCD:
    case DT_LONG:
    case DT_FLOAT:
        return true;
    default:
        return false;
    }
}

} // namespace

CModbusDriver::CModbusDriver() {
    SetArea(AREA_COILS, "0x", DT_BIT, ACCESS_READWRITE);
    SetArea(AREA_DISCRETE_INPUTS, "1x", DT_BIT, ACCESS_READ);
    SetArea(AREA_INPUT_REGISTERS, "3x", kRegisterTypes, ACCESS_READ);
    SetArea(AREA_HOLDING_REGISTERS, "4x", kRegisterTypes, ACCESS_READWRITE);
    SetArea(AREA_COMMERROR, "COMMERROR", DT_BIT, ACCESS_READ);
    areaTable.SetDeviceRule(10, 0, kStationCount - 1);
    for (StationStatus &status : stationStatus)
        status.commError = 0;
}

CModbusDriver::~CModbusDriver() = default;

void CModbusDriver::SetArea(int32_t index, const char *name, int32_t mask, int32_t access) {
    AreaInfo &info = modbusAreas[index];
    std::memset(info.Name, 0, sizeof info.Name);
    std::strncpy(info.Name, name, sizeof info.Name - 1);
    info.Access = access;
    info.TypeMask = mask;
    info.TypeMask2 = mask;
}

int32_t CModbusDriver::GetAreas(AreaInfo **list, int16_t *count) {
    if (list)
        *list = modbusAreas;
    if (count)
        *count = kAreaCount;
    // The host takes any non-zero result; a 32-bit host gets the list's address.
    const auto address = static_cast<int32_t>(reinterpret_cast<uintptr_t>(modbusAreas));
    return address != 0 ? address : 1;
}

int32_t CModbusDriver::ParseTagAddress(const char *text, TagAddress *tag) {
    return Guarded(ERR_REGISTER, [&] { return ParseTag(text, tag); });
}

int32_t CModbusDriver::ParseTag(const char *text, TagAddress *tag) {
    if (!text || !tag) {
        error.Set(ERR_REGISTER);
        return 0;
    }
    struct Prefix {
        const char *name;
        int16_t area;
    };
    static const Prefix kPrefixes[] = {
        {"COMMERROR", AREA_COMMERROR},  {"0x", AREA_COILS}, {"1x", AREA_DISCRETE_INPUTS}, {"3x", AREA_INPUT_REGISTERS},
        {"4x", AREA_HOLDING_REGISTERS},
    };
    const Prefix *found = nullptr;
    for (const Prefix &prefix : kPrefixes) {
        if (StartsWithNoCase(text, prefix.name)) {
            found = &prefix;
            break;
        }
    }
    if (!found) {
        error.Set(ERR_REGISTER);
        return 0;
    }

    tag->Area = found->area;
    const bool bitArea = found->area == AREA_COILS || found->area == AREA_DISCRETE_INPUTS;
    const bool typeFits =
        (found->area == AREA_COMMERROR || bitArea) ? tag->DataType == DT_BIT : IsRegisterType(tag->DataType);
    if (!typeFits) {
        error.Set(ERR_DATA_TYPE);
        return 0;
    }
    if (found->area == AREA_COMMERROR) {
        error.Set(ERR_OK);
        return 1;
    }

    int32_t element = 0;
    if (!ParseElementNumber(text, 2, 1, kMaxElementNumber, &element)) {
        error.Set(ERR_REGISTER);
        return 0;
    }
    tag->Offset = element;

    int16_t count = 0;
    if (!ParseCountSuffix(text, &count)) {
        const bool pair = tag->DataType == DT_LONG || tag->DataType == DT_FLOAT;
        if (pair && element == kMaxElementNumber) {
            error.Set(ERR_REGISTER); // its second register would lie past 65535
            return 0;
        }
        tag->Sub[0] = 0;
        error.Set(ERR_OK);
        return 1;
    }
    const int16_t maxCount = bitArea ? kMaxBitCount : kMaxRegisterCount;
    if (count < 1 || count > maxCount) {
        error.Set(ERR_REGISTER);
        return 0;
    }
    // A request past the last element (65535 on the wire) is one every device
    // refuses; such a tag is refused here, where the user typed it.
    const int32_t width = tag->DataType == DT_LONG || tag->DataType == DT_FLOAT ? 1 : 0;
    if (element - 1 + count + width > kMaxElementNumber) {
        error.Set(ERR_REGISTER);
        return 0;
    }
    tag->Sub[0] = count;
    error.Set(ERR_OK);
    return 1;
}

int32_t CModbusDriver::ParseDeviceAddress(const char *text, int32_t *address) {
    if (text != nullptr && text[0] == '\0') {
        error.Set(ERR_DEVICE_ADDRESS);
        return 0;
    }
    return CDeviceDriver::ParseDeviceAddress(text, address);
}

int32_t CModbusDriver::ParseElementNumber(const char *text, int32_t start, int32_t min, int32_t max, int32_t *result) {
    if (!text || start < 0 || !result)
        return 0;
    for (int32_t i = 0; i <= start; ++i)
        if (text[i] == '\0')
            return 0; // nothing at or after the start
    int32_t digits = 0;
    int32_t value = 0;
    for (const char *p = text + start; IsDigit(*p); ++p) {
        if (++digits > kElementDigits)
            return 0; // longer than any element number
        value = value * 10 + (*p - '0');
    }
    if (digits == 0 || value < min || value > max)
        return 0;
    *result = value;
    return 1;
}

int32_t CModbusDriver::ParseCountSuffix(const char *text, int16_t *result) {
    if (!text)
        return 0;
    const char *comma = std::strchr(text, ',');
    if (!comma)
        return 0;
    // A number beyond the 32-bit range stands as the largest 32-bit number,
    // whose low 16 bits (-1) no count range admits; so does a run of more
    // digits than the count can have.
    int64_t value = 0;
    int32_t digits = 0;
    for (const char *p = comma + 1; IsDigit(*p); ++p) {
        if (++digits > kCountDigits) {
            value = INT32_MAX;
            break;
        }
        value = value * 10 + (*p - '0');
        if (value > INT32_MAX)
            value = INT32_MAX;
    }
    if (result)
        *result = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFF));
    return 1;
}
