// The driver for instruments that speak Z-ASCII: one text frame per request,
// parameters in the areas "RPARA" and "WPARA", and the local area "MODE" that
// selects the framing of all later frames.
#pragma once

#include <cstdint>

#include "framework/CDeviceDriver.h"

enum : int16_t {
    ZASCII_AREA_RPARA = 0,
    ZASCII_AREA_WPARA = 1,
    ZASCII_AREA_MODE = 2,
};

constexpr int32_t kZAsciiStationMin = 1;
constexpr int32_t kZAsciiStationMax = 255;
constexpr int32_t kZAsciiWriteAttempts = 3;

class CZASCIIDriver : public CDeviceDriver {
public:
    CZASCIIDriver();
    ~CZASCIIDriver() override;

    // 1 with the value in the slot of the tag's data type and code 0, or 0
    // with code 5.
    int32_t STDMETHODCALLTYPE ReadTag(int32_t *address, TagAddress *tag, TagValue *value) override;

    // "MODE" sets the framing and sends nothing. A parameter write is sent up
    // to three times until the instrument acknowledges it: 1 with code 0, or
    // 0 with code 6.
    int32_t STDMETHODCALLTYPE WriteTag(int32_t *address, TagAddress *tag, TagValue *value) override;

    int32_t FrameMode() const { return frameMode; }

    // The longest value text a read reply carries, and so the longest reply:
    // the acknowledgement text (6), the parameter field (6), the value, the
    // terminator (at most 2) and the checksum (2).
    static constexpr uint32_t kLongestValueText = 48;
    static constexpr uint32_t kLongestReply = 6 + 6 + kLongestValueText + 2 + 2;

protected:
    uint32_t LongestReplyBytes() const override { return kLongestReply; }

    // 0: ':' and CR LF; anything else: STX and ETX.
    int32_t frameMode = 0;
};
