#include "framework/ErrorState.h"

// GBK bytes, written as escapes to keep the source ASCII. The '!' is ASCII.
const char *const kErrorMessages[kErrorCodeCount] = {
    "OK",
    "\xB3\xF5\xCA\xBC\xBB\xAF\xC9\xE8\xB1\xB8\xB4\xED\xCE\xF3!", // initialise device error
    "\xB4\xED\xCE\xF3\xB5\xC4\xC9\xE8\xB1\xB8\xB5\xD8\xD6\xB7!", // wrong device address
    "\xB2\xBB\xD6\xA7\xB3\xD6\xB8\xC3\xBC\xC4\xB4\xE6\xC6\xF7!", // register not supported
    "\xB4\xED\xCE\xF3\xB5\xC4\xCA\xFD\xBE\xDD\xC0\xE0\xD0\xCD!", // wrong data type
    "\xB6\xC1\xC9\xE8\xB1\xB8\xB4\xED\xCE\xF3!",                 // read device error
    "\xD0\xB4\xC9\xE8\xB1\xB8\xB4\xED\xCE\xF3!",                 // write device error
    "\xC9\xE8\xB1\xB8\xB3\xAC\xCA\xB1\xB2\xBB\xCF\xEC\xD3\xA6!", // device timed out
    "\xCE\xB4\xD6\xAA\xB4\xED\xCE\xF3!",                         // unknown error
    "\xD3\xC3\xD7\xD4\xB6\xA8\xD2\xE5\xB4\xED\xCE\xF3",          // label of the custom message
};

int32_t ErrorState::Set(int32_t newCode) {
    if (newCode < ERR_OK || newCode >= ERR_CUSTOM)
        return 0;
    code = newCode;
    return 1;
}

int32_t ErrorState::SetCustom(const char *text) {
    if (text == nullptr)
        return 0;
    customText.assign(text);
    code = ERR_CUSTOM;
    return 1;
}

int32_t ErrorState::GetCode(int32_t reset) {
    const int32_t current = code;
    if (reset != 0)
        code = ERR_OK;
    return current;
}

const char *ErrorState::GetText(int32_t reset) {
    const int32_t current = GetCode(reset);
    if (current == ERR_CUSTOM)
        return customText.c_str();
    return kErrorMessages[current];
}
