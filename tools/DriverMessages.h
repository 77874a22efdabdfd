// The driver's error messages, which it hands out as GBK bytes, for a UTF-8
// terminal: the Chinese text converted and its English meaning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct DriverMessage {
    int32_t code;
    const char *gbk;     // as the driver returns it
    const char *utf8;    // the same text for the terminal
    const char *meaning; // in English
};

// The ten messages by code 0..9 (9 being the label of a custom message).
const DriverMessage *DriverMessages(size_t *count);

// The message whose GBK bytes equal `gbk`; null when the text is none of them.
const DriverMessage *FindDriverMessage(const char *gbk);

// How the tool shows a driver's message: "读设备错误! (device read error)" for
// a known one, "OK" for code 0, and other text with any byte outside
// printable ASCII as \xNN.
std::string DescribeDriverMessage(const char *gbk);
