/*
 * Turns tag reads and writes into Z-ASCII exchanges on a serial line. Both methods check their
 * arguments, skip stations that are demoted at the moment, build a frame, exchange it and report
 * the outcome to the demotion record and the error code. A read is tried once, a write up to
 * kZAsciiWriteAttempts times. Writing the MODE area changes frameMode, which decides how later
 * requests are framed and how their replies are recognised.
 */
#include "zascii/CZASCIIDriver.h"

#include "zascii/ZAsciiFrame.h"
#include "zascii/ZAsciiReplyFraming.h"
#include "zascii/ZAsciiValue.h"

namespace {

bool StationInRange(int32_t station) {
    return station >= kZAsciiStationMin && station <= kZAsciiStationMax;
}

bool ParameterArea(int16_t area) {
    // MODE is left out because it is a local setting that has no parameter on the instrument.
    return area == ZASCII_AREA_RPARA || area == ZASCII_AREA_WPARA;
}

ByteString ToBytes(const std::string &text) {
    return ByteString(text.begin(), text.end());
}

} // namespace

CZASCIIDriver::CZASCIIDriver() {
    const int32_t parameterTypes[] = {DT_FLOAT, DT_SHORT, DT_WORD};
    const int32_t minValue[] = {0};
    const int32_t maxValue[] = {65535};
    const int32_t width[] = {0};
    for (const char *name : {"RPARA", "WPARA"}) {
        RegisterArea(name, DT_SHORT | DT_WORD | DT_FLOAT, ACCESS_READWRITE);
        for (int32_t type : parameterTypes)
            areaTable.SetFieldFormat(name, type, 1, 10, '.', minValue, maxValue, width);
    }
    RegisterArea("MODE", DT_SHORT, ACCESS_WRITE);
    areaTable.SetFieldFormat("MODE", DT_SHORT, 0, 10, '.', nullptr, nullptr, nullptr);
    areaTable.SetDeviceRule(10, kZAsciiStationMin, kZAsciiStationMax);
}

CZASCIIDriver::~CZASCIIDriver() = default;

int32_t STDMETHODCALLTYPE CZASCIIDriver::ReadTag(int32_t *address, TagAddress *tag, TagValue *value) {
    return Guarded(ERR_READ, [&]() -> int32_t {
        if (address == nullptr || tag == nullptr || value == nullptr) {
            error.Set(ERR_READ);
            return 0;
        }
        const int32_t station = *address;
        const int16_t area = tag->Area;
        const int16_t dataType = tag->DataType;
        // Nothing is asked that could not be answered into the record.
        if (!StationInRange(station) || area < ZASCII_AREA_RPARA || area > ZASCII_AREA_MODE ||
            (dataType != DT_SHORT && dataType != DT_WORD && dataType != DT_FLOAT)) {
            // The checks come before any traffic, so a bad tag costs no time on the line and does
            // not count as a failure of the station.
            error.Set(ERR_READ);
            return 0;
        }

        if (demotion.Demoted(station, NowMs())) {
            error.Set(ERR_READ); // known dead for now: no request
            return 0;
        }
        const ZAsciiFrame request = BuildReadFrame(frameMode, station, area, tag->Offset);
        // One buffer serves both ways: it carries the request into Exchange and is searched for
        // the reply afterwards.
        ByteString data = ToBytes(request.text);
        int32_t length = static_cast<int32_t>(data.size());
        const int32_t exchanged = Exchange(data, &length, ZAsciiReplyFraming(frameMode, kLongestReply));

        std::string valueText;
        const char *why = "no answer of the station and parameter";
        // The reply is parsed only after a successful exchange; otherwise the preset reason stays
        // and goes into the trace.
        const bool found = exchanged != 0 && FindReadReply(data, request, frameMode, &valueText, &why);
        if (!found) {
            TraceOutcome(std::string("FAIL ") + why);
            if (exchanged != 0)
                RejectReply(); // whatever came, the line settles before the next request
            StationFailed(station, Options());
            error.Set(ERR_READ);
            return 0;
        }
        // Reported before the value is converted, because a well-formed reply proves the station
        // alive even if its value does not fit the tag.
        demotion.Answered(station);
        if (!StoreReadValue(valueText, dataType, *value)) {
            TraceOutcome("FAIL a value the tag cannot hold");
            error.Set(ERR_READ); // an answer, but no value the tag can hold
            return 0;
        }
        TraceOutcome("OK");
        error.Set(ERR_OK);
        return 1;
    });
}

int32_t STDMETHODCALLTYPE CZASCIIDriver::WriteTag(int32_t *address, TagAddress *tag, TagValue *value) {
    return Guarded(ERR_WRITE, [&]() -> int32_t {
        if (address == nullptr || tag == nullptr || value == nullptr) {
            error.Set(ERR_WRITE);
            return 0;
        }
        const int16_t area = tag->Area;
        // Handled before the station check, so MODE can be written with any station number, though
        // the address pointer itself must not be null.
        if (area == ZASCII_AREA_MODE) {
            // A local setting: the station plays no part and nothing is sent.
            frameMode = value->ShortValue;
            error.Set(ERR_OK);
            return 1;
        }

        const int32_t station = *address;
        int32_t number = 0;
        // WriteValueFor comes last and fills in number, which is used only when all three checks
        // pass.
        if (!ParameterArea(area) || !StationInRange(station) || !WriteValueFor(tag->DataType, *value, &number)) {
            error.Set(ERR_WRITE);
            return 0;
        }

        // Built once, so every attempt sends the same bytes.
        const ZAsciiFrame request = BuildWriteFrame(frameMode, station, area, tag->Offset, number);
        const ZAsciiReplyFraming framing(frameMode, kLongestReply);
        for (int32_t attempt = 0; attempt < kZAsciiWriteAttempts; ++attempt) {
            // Asked again before each attempt, since StationFailed below has by then recorded the
            // attempt before it.
            if (demotion.Demoted(station, NowMs()))
                break; // known dead for now: no request
            // Refilled for each attempt, because after Exchange the buffer is treated as the reply
            // and no longer as the request.
            ByteString data = ToBytes(request.text);
            int32_t length = static_cast<int32_t>(data.size());
            // A failed exchange is simply one more attempt without an acknowledgement.
            const int32_t exchanged = Exchange(data, &length, framing);
            // Checked even when the exchange failed. A request left in the buffer cannot pass for
            // its own acknowledgement, since no request contains the letter 'S'.
            if (IsAcknowledgement(data, request, frameMode)) {
                TraceOutcome("OK");
                demotion.Answered(station);
                error.Set(ERR_OK);
                return 1;
            }
            TraceOutcome("FAIL no acknowledgement");
            if (exchanged != 0)
                RejectReply(); // a late acknowledgement must not count for the next attempt
            // Each unacknowledged attempt counts as a failure of its own, so one write can report
            // up to three.
            StationFailed(station, Options());
        }
        error.Set(ERR_WRITE);
        return 0;
    });
}
