// The identifiers under which the module's two driver classes are known to
// COM and to the host.
#pragma once

#include "compat/ComTypes.h"

// {D947DAF6-2DBE-447D-9AD7-71A04A0F36DA}
inline const CLSID CLSID_CModbus = {0xD947DAF6, 0x2DBE, 0x447D, {0x9A, 0xD7, 0x71, 0xA0, 0x4A, 0x0F, 0x36, 0xDA}};
// {90F39421-2255-4FF0-9E90-B1C996E3BB23}
inline const CLSID CLSID_CZASCII = {0x90F39421, 0x2255, 0x4FF0, {0x9E, 0x90, 0xB1, 0xC9, 0x96, 0xE3, 0xBB, 0x23}};

// The dispatch interfaces of the two classes; neither has members.
// {87155910-2C6C-418E-9F4A-31A7E5AC2154}
inline const IID IID_IModbus = {0x87155910, 0x2C6C, 0x418E, {0x9F, 0x4A, 0x31, 0xA7, 0xE5, 0xAC, 0x21, 0x54}};
// {6ABE887E-5E9E-484A-9A88-E0490717C589}
inline const IID IID_IZASCII = {0x6ABE887E, 0x5E9E, 0x484A, {0x9A, 0x88, 0xE0, 0x49, 0x07, 0x17, 0xC5, 0x89}};

inline constexpr const char *kModbusProgId = "Veltramor.Modbus";
inline constexpr const char *kZAsciiProgId = "Veltramor.ZASCII1";
