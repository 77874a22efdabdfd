// The names of COM ports, read the one way Windows reads them, for the
// platforms, the options file and the tool alike.
#pragma once

#include <string_view>

// The number of a COM device name: "COMn" in any case, optionally behind the
// device prefix "\\.\", n decimal without a leading zero ("COM0" is a name
// Windows knows, "COM01" is an ordinary file name). False for any other name;
// `number` is then left alone.
bool ParseComName(std::string_view name, unsigned &number);

// The host numbers its ports COM1 to COM256 (port index 0 to 255).
constexpr unsigned kLastHostComPort = 256;

// The number of a port the host can name, 1..256; 0 for any other name.
unsigned HostComPort(std::string_view name);
