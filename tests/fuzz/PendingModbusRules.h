// Two rules of the Modbus address grammar that the driver is about to gain.
// The reference models follow the driver as it is while these are false; each
// becomes true, in this one place, in the change that makes the driver keep it.
#pragma once

// ParseDeviceAddress of the Modbus driver refuses an empty text with code 2;
// only "0" names station 0. Until then the empty text is station 0, as in
// every radix of the base rule.
constexpr bool kModbusRefusesEmptyStation = false;

// ParseTagAddress of the Modbus driver refuses with code 3 a tag whose request
// runs past the last wire address, 65535: the count of a count suffix, or one
// element without one, plus one more register for a 32-bit type, counted from
// the tag's own element on (4x65536 is fine as a 16-bit tag, refused as a
// 32-bit one; 4x65530,32 is refused). The model takes the refusal to come
// after the count is read: Area and Offset written, Sub[0] not.
constexpr bool kModbusRefusesRequestPastLastElement = false;
