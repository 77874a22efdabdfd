#include "tools/DriverMessages.h"

#include <cstdio>
#include <cstring>

namespace {

const DriverMessage kMessages[] = {
    {0, "OK", "OK", "OK"},
    {1, "\xB3\xF5\xCA\xBC\xBB\xAF\xC9\xE8\xB1\xB8\xB4\xED\xCE\xF3!", "初始化设备错误!", "device initialisation error"},
    {2, "\xB4\xED\xCE\xF3\xB5\xC4\xC9\xE8\xB1\xB8\xB5\xD8\xD6\xB7!", "错误的设备地址!", "wrong device address"},
    {3, "\xB2\xBB\xD6\xA7\xB3\xD6\xB8\xC3\xBC\xC4\xB4\xE6\xC6\xF7!", "不支持该寄存器!", "register not supported"},
    {4, "\xB4\xED\xCE\xF3\xB5\xC4\xCA\xFD\xBE\xDD\xC0\xE0\xD0\xCD!", "错误的数据类型!", "wrong data type"},
    {5, "\xB6\xC1\xC9\xE8\xB1\xB8\xB4\xED\xCE\xF3!", "读设备错误!", "device read error"},
    {6, "\xD0\xB4\xC9\xE8\xB1\xB8\xB4\xED\xCE\xF3!", "写设备错误!", "device write error"},
    {7, "\xC9\xE8\xB1\xB8\xB3\xAC\xCA\xB1\xB2\xBB\xCF\xEC\xD3\xA6!", "设备超时不响应!", "device timed out"},
    {8, "\xCE\xB4\xD6\xAA\xB4\xED\xCE\xF3!", "未知错误!", "unknown error"},
    {9, "\xD3\xC3\xD7\xD4\xB6\xA8\xD2\xE5\xB4\xED\xCE\xF3", "用自定义错误", "custom error"},
};

} // namespace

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
        if (message->code == 0)
            return "OK";
        return std::string(message->utf8) + " (" + message->meaning + ")";
    }
    std::string text;
    char escaped[8];
    for (const char *p = gbk; *p != '\0'; ++p) {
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
