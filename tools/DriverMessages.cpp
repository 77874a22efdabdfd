/*
 * Turns the error text a driver returns into text for a UTF-8 terminal. One constant table pairs
 * the framework's own strings with a code, a translation and a meaning; the lookup scans it
 * comparing whole strings, and the describing function escapes whatever the lookup does not find.
 */
#include "tools/DriverMessages.h"

#include <cstdio>
#include <cstring>

#include "framework/ErrorState.h"

namespace {

// The GBK bytes are the framework's own table, so the tool recognises exactly
// what a driver hands out.
const DriverMessage kMessages[] = {
    {0, kErrorMessages[0], "OK", "OK"},
    {1, kErrorMessages[1], "初始化设备错误!", "device initialisation error"},
    {2, kErrorMessages[2], "错误的设备地址!", "wrong device address"},
    {3, kErrorMessages[3], "不支持该寄存器!", "register not supported"},
    {4, kErrorMessages[4], "错误的数据类型!", "wrong data type"},
    {5, kErrorMessages[5], "读设备错误!", "device read error"},
    {6, kErrorMessages[6], "写设备错误!", "device write error"},
    {7, kErrorMessages[7], "设备超时不响应!", "device timed out"},
    {8, kErrorMessages[8], "未知错误!", "unknown error"},
    {9, kErrorMessages[9], "用自定义错误", "custom error"},
};

} // namespace

// `count` must not be null. The table is static, so the pointer stays valid and is not the
// caller's to free.
const DriverMessage *DriverMessages(size_t *count) {
    *count = sizeof kMessages / sizeof kMessages[0];
    return kMessages;
}

const DriverMessage *FindDriverMessage(const char *gbk) {
    if (gbk == nullptr)
        return nullptr;
    for (const DriverMessage &message : kMessages) {
        if (std::strcmp(message.gbk, gbk) == 0)
            return &message;
    }
    return nullptr;
}

std::string DescribeDriverMessage(const char *gbk) {
    if (gbk == nullptr)
        return "(no message)";
    const DriverMessage *message = FindDriverMessage(gbk);
    if (message != nullptr) {
        // Without this case the success entry would read "OK (OK)".
        if (message->code == 0)
            return "OK";
        return std::string(message->utf8) + " (" + message->meaning + ")";
    }
    std::string text;
    char escaped[8];
    for (const char *p = gbk; *p != '\0'; ++p) {
        // Where char is signed, a byte such as 0xB6 would otherwise be negative and print as
        // FFFFFFB6, cut short by the buffer, instead of \xB6.
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    return text;
}
