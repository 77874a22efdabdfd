// Fuzz target modbus_tag_address: the Modbus driver's ParseTagAddress against
// the reference model of its grammar.
// Input: the data type the host set (int16, little-endian), the byte the host's
// record is filled with, then the tag address text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "modbus/CModbusDriver.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/HostText.h"
#include "tests/fuzz/ModbusTagGrammar.h"
#include "tests/module/TestDrivers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static StandaloneModbusDriver driver; // parsing keeps no state between calls
    FuzzInput input(data, size);
    const int16_t dataType = input.I16();
    const uint8_t fill = input.U8();
    const std::string text = input.RestAsText();

    const HostText hostText(text);
    const HostTagRecord before = HostTagBefore(fill, dataType);
    HostTagRecord after = before;
    driver.Error().Set(ERR_UNKNOWN); // a parse that leaves no code of its own shows
    const int32_t result = driver.ParseTagAddress(hostText.c_str(), &after.tag);
    CheckTagParse(
        "modbus_tag_address", text, [&] { return "data type " + std::to_string(dataType); }, before, after, result,
        driver.Error().GetCode(0), ParseModbusTag(text, dataType));
    return 0;
}
