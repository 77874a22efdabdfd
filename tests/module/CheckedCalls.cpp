/*
 * Makes single reads and writes through a driver on a simulated platform and judges each against
 * the record the simulated device keeps. The tag builders turn wire addresses and parameter
 * numbers into driver tags. Read and Write then time the call on the simulated clock, take the
 * driver's error code and compare the value with what the device held. Findings are returned as
 * flags and a text in a CallCheck, so the caller decides what to do with a failure.
 */
#include "tests/module/CheckedCalls.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "framework/ErrorState.h"
#include "modbus/CModbusDriver.h"
#include "zascii/CZASCIIDriver.h"

namespace campaign {

namespace {

std::string Name(const Element &element) {
    std::ostringstream name;
    // Registers are counted from 0 in Element but shown from 1, so number 0 appears as 4x1, in
    // line with the tag's offset.
    if (element.zascii)
        name << "Z-ASCII station " << element.station << " parameter " << element.number;
    else
        name << "Modbus station " << element.station << " 4x" << element.number + 1;
    return name.str();
}

} // namespace

// Adds up the longest waits of one exchange in milliseconds. For a timeout of 500, a longest reply
// of 100, 9600 baud and a request of 20, the allowance is 120 + 125 + 1 + 90 = 336 and the bound
// 1336 + 20 + 510 + 336 = 2202. The baud rate is a divisor and must not be zero.
uint64_t ExchangeBoundMs(uint32_t timeoutMs, uint32_t longestReply, uint32_t baud, uint32_t requestMs) {
    const uint64_t allowance = 10u * (longestReply / 10u + 2u) + longestReply * 12000u / baud + 1u + 90u;
    return (2u * timeoutMs + allowance) + requestMs + (timeoutMs + 10u) + allowance;
}

CheckedCalls::CheckedCalls(CheckedDevice &device, uint32_t timeoutMs, uint32_t baud)
    : device(device), timeoutMs(timeoutMs), baud(baud) {}

TagAddress CheckedCalls::HoldingRegisterTag(uint16_t wireAddress) {
    TagAddress tag;
    // Clears the fields not assigned below, so the driver is not handed indeterminate values.
    std::memset(&tag, 0, sizeof tag);
    tag.Area = CModbusDriver::AREA_HOLDING_REGISTERS;
    tag.Offset = wireAddress + 1;
    tag.DataType = DT_SHORT;
    return tag;
}

TagAddress CheckedCalls::ParameterTag(bool write, int32_t parameter) {
    TagAddress tag;
    std::memset(&tag, 0, sizeof tag);
    tag.Area = write ? ZASCII_AREA_WPARA : ZASCII_AREA_RPARA;
    // Taken as it is, unlike a register address, which is shifted by one.
    tag.Offset = parameter;
    tag.DataType = DT_SHORT;
    return tag;
}

uint64_t CheckedCalls::Bound(const Element &element, int exchanges) const {
    const uint32_t longest = element.zascii ? CZASCIIDriver::kLongestReply : CModbusDriver::kLongestReply;
    return exchanges * ExchangeBoundMs(timeoutMs, longest, baud);
}

CallCheck CheckedCalls::Read(CDeviceDriver &driver, SimulatedPlatform &sim, TagAddress tag, const Element &element,
                             bool ownRequest) {
    CallCheck check;
    std::ostringstream detail;
    int32_t station = element.station;
    TagValue value{};
    // Has to be taken before the call: a covering request numbered below this count was made
    // earlier and not by this read.
    const uint64_t requestsBefore = device.Requests();
    const uint64_t start = sim.Now();
    check.succeeded = driver.ReadTag(&station, &tag, &value) == 1;
    check.elapsedMs = sim.Now() - start;
    const int32_t code = driver.Error().GetCode(0);
    // A Modbus read may ask for the element alone after its block was refused.
    const int exchanges = element.zascii ? 1 : 2;
    if (check.elapsedMs > Bound(element, exchanges)) {
        check.overBound = true;
        detail << "read took " << check.elapsedMs << " ms, bound " << Bound(element, exchanges) << " ms; ";
    }
    if (!check.succeeded) {
        // A failed read has no value to compare, so only its time and its error code are judged
        // before returning.
        check.wrongCode = code != ERR_READ;
        if (check.wrongCode)
            detail << "failed read with code " << code << "; ";
        if (!detail.str().empty())
            check.detail = Name(element) + ": " + detail.str();
        return check;
    }
    check.wrongCode = code != ERR_OK;
    int32_t held = 0;
    uint64_t lastRequest = 0;
    // Both queries must succeed before their outputs are used; the branches below rely on held and
    // lastRequest being filled.
    if (!device.HeldAtLastRequest(element, &held) || !device.LastRequestCovering(element, &lastRequest)) {
        check.wrongValue = true;
        detail << "read of an element no request ever covered gave " << value.ShortValue << "; ";
    } else if (value.ShortValue != held) {
        check.wrongValue = true;
        check.staleValue = device.HeldEarlier(element, value.ShortValue);
        // Looked into only when the value is not simply an old one. The window opens at the last
        // request for the element if that came before this call, since the value may stem from
        // that earlier exchange.
        check.passedCrc = !check.staleValue &&
                          device.FrameOnTheLineCarries(element, value.ShortValue,
                                                       std::min(start, device.LastRequestTime(element)), sim.Now());
        detail << "read gave " << value.ShortValue << ", the device held " << held
               << " when it answered the last request for it ("
               << (check.staleValue  ? "a value of an earlier request"
                   : check.passedCrc ? "a corrupted frame on the line passed its CRC"
                                     : "a value no recent request got")
               << "); ";
    } else if ((ownRequest || element.zascii) && lastRequest < requestsBefore) {
        // The value matches, but no request was made for it during this call. That counts as wrong
        // for Z-ASCII and where the caller demands a request; other Modbus reads may use an
        // earlier one.
        check.wrongValue = true;
        detail << "read succeeded without a request of its own; ";
    }
    if (!detail.str().empty())
        check.detail = Name(element) + ": " + detail.str();
    return check;
}

CallCheck CheckedCalls::Write(CDeviceDriver &driver, SimulatedPlatform &sim, TagAddress tag, const Element &element,
                              int16_t value) {
    CallCheck check;
    std::ostringstream detail;
    int32_t station = element.station;
    TagValue written{};
    written.ShortValue = value;
    const uint64_t start = sim.Now();
    check.succeeded = driver.WriteTag(&station, &tag, &written) == 1;
    check.elapsedMs = sim.Now() - start;
    const int32_t code = driver.Error().GetCode(0);
    // A write is allowed the time of three exchanges, against one or two for a read.
    if (check.elapsedMs > Bound(element, 3)) {
        check.overBound = true;
        detail << "write took " << check.elapsedMs << " ms, bound " << Bound(element, 3) << " ms; ";
    }
    if (!check.succeeded) {
        check.wrongCode = code != ERR_WRITE;
        if (check.wrongCode)
            detail << "failed write with code " << code << "; ";
    } else {
        check.wrongCode = code != ERR_OK;
        // The device is asked only after a reported success; for a failed write its content is not
        // judged, just the error code.
        const int32_t held = device.HeldNow(element);
        if (held != value) {
            check.wrongValue = true;
            detail << "write of " << value << " reported done, the device holds " << held << "; ";
        }
    }
    if (!detail.str().empty())
        check.detail = Name(element) + ": " + detail.str();
    return check;
}

} // namespace campaign
