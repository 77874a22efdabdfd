// A driver's reads and writes of the elements a CheckedDevice records, each
// with its verdict: a read that succeeds must hand out what the device held
// when it answered the last request covering the element (for Z-ASCII, which
// keeps no cache, a request of this very call); a write that succeeds must be
// held by the device; a failure must carry the code of its kind; and every
// call must end within the bound the README states, on the virtual clock.
#pragma once

#include <cstdint>
#include <string>

#include "framework/CDeviceDriver.h"
#include "tests/module/CheckedDevice.h"
#include "tests/serial/support/SimulatedPlatform.h"

namespace campaign {

// The README's bound of one exchange at reply time-out T: the recovery wait
// (quiet for the guard T, and at least T + T since the failed request: at most
// 2T + A), the request on the line (at most `requestMs`), the wait for the
// first byte (T + 10 ms) and the collection allowance
// A = 10 ms * (L / 10 + 2) + L * 12 bits / baud + 90 ms.
uint64_t ExchangeBoundMs(uint32_t timeoutMs, uint32_t longestReply, uint32_t baud, uint32_t requestMs = 20);

struct CallCheck {
    bool succeeded = false;
    bool wrongValue = false; // a value or a write the device does not back
    bool staleValue = false; // of them, a value an earlier request got
    bool passedCrc = false;  // of them, a corrupted Modbus frame on the line that passed its CRC
    bool wrongCode = false;  // a failure without its code, or a success without code 0
    bool overBound = false;
    uint64_t elapsedMs = 0;
    std::string detail; // what was wrong, for the message
    bool Passed() const { return !wrongValue && !wrongCode && !overBound; }
};

class CheckedCalls {
public:
    CheckedCalls(CheckedDevice &device, uint32_t timeoutMs, uint32_t baud = 9600);

    // A read of `tag`, which names `element`: a Modbus holding register read
    // as a short, or a Z-ASCII parameter. With ownRequest (always for
    // Z-ASCII) a success must rest on a request of this very call.
    CallCheck Read(CDeviceDriver &driver, SimulatedPlatform &sim, TagAddress tag, const Element &element,
                   bool ownRequest = false);
    CallCheck Write(CDeviceDriver &driver, SimulatedPlatform &sim, TagAddress tag, const Element &element,
                    int16_t value);

    // Tags of the elements, as the parsers make them.
    static TagAddress HoldingRegisterTag(uint16_t wireAddress);
    static TagAddress ParameterTag(bool write, int32_t parameter);

private:
    uint64_t Bound(const Element &element, int exchanges) const;

    CheckedDevice &device;
    uint32_t timeoutMs;
    uint32_t baud;
};

} // namespace campaign
