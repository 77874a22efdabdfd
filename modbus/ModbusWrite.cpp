// WriteTag: writes one coil, register or register pair and keeps the value in
// the cache once the station has acknowledged it.

#include "modbus/CModbusDriver.h"
#include "modbus/ModbusFrame.h"
#include "modbus/ModbusReplyCause.h"
#include "modbus/ModbusReplyFraming.h"
#include "modbus/ModbusValue.h"

namespace {

constexpr int kWriteAttempts = 3;
// Station, function, address, value or count, CRC.
constexpr uint32_t kWriteResponseBytes = 8;

bool IsPairType(int16_t dataType) {
    return dataType == DT_LONG || dataType == DT_FLOAT;
}

bool IsWordType(int16_t dataType) {
    return dataType == DT_SHORT || dataType == DT_WORD || dataType == DT_BCD;
}

// A register pair the host has still to be handed overlaps a register that a
// write just changed: put the register's new 16 bits into the half that
// register holds (its first or its second register, high or low by the
// device's word order), so the value handed out is what the device holds.
// Pairs already handed out stay as they are; their next read asks the device.
void ReplaceFreshHalf(ValueCache &pairs, uint32_t pairElement, bool firstRegister, uint32_t bits, WordOrder order) {
    const CacheEntry *entry = pairs.Find(pairElement);
    if (entry == nullptr || entry->fresh == 0)
        return;
    const bool highHalf = firstRegister == (order == WordOrder::HighFirst);
    const uint32_t value =
        highHalf ? (bits << 16) | (entry->value & 0xFFFFu) : (entry->value & 0xFFFF0000u) | (bits & 0xFFFFu);
    pairs.Update(value, pairElement, false, entry->freshAtMs);
}

// The 16 bits a pair's value puts into its first and its second register.
uint32_t FirstRegisterOf(uint32_t pair, WordOrder order) {
    return order == WordOrder::HighFirst ? pair >> 16 : pair & 0xFFFFu;
}
uint32_t SecondRegisterOf(uint32_t pair, WordOrder order) {
    return order == WordOrder::HighFirst ? pair & 0xFFFFu : pair >> 16;
}

} // namespace

int32_t CModbusDriver::WriteTag(int32_t *address, TagAddress *tag, TagValue *value) {
    return Guarded(ERR_WRITE, [&] { return Write(address, tag, value); });
}

int32_t CModbusDriver::Write(int32_t *address, TagAddress *tag, TagValue *value) {
    if (!address || !tag || !value) {
        error.Set(ERR_WRITE);
        return 0;
    }
    const int32_t station = *address;
    const int16_t area = tag->Area;
    const int16_t dataType = tag->DataType;
    if (station < 0 || station >= kStationCount) {
        error.Set(ERR_WRITE);
        return 0;
    }
    if (area == AREA_DISCRETE_INPUTS || area == AREA_INPUT_REGISTERS || area == AREA_COMMERROR) {
        error.Set(ERR_REGISTER); // read-only areas
        return 0;
    }
    const bool coil = area == AREA_COILS && dataType == DT_BIT;
    const bool word = area == AREA_HOLDING_REGISTERS && IsWordType(dataType);
    const bool pair = area == AREA_HOLDING_REGISTERS && IsPairType(dataType);
    if ((!coil && !word && !pair) || tag->Offset < 1 || tag->Offset > kMaxElementNumber) {
        error.Set(ERR_WRITE);
        return 0;
    }
    const uint32_t element = static_cast<uint32_t>(tag->Offset) - 1;
    if (pair && element + 1 >= static_cast<uint32_t>(kMaxElementNumber)) {
        error.Set(ERR_WRITE); // its second register would lie past 65535
        return 0;
    }
    const auto wireAddress = static_cast<uint16_t>(element);
    const auto slave = static_cast<uint8_t>(station);
    const uint32_t v = WriteValueWord(*value, dataType);
    const DeviceOptions device = Options().ForStation(static_cast<uint32_t>(station));

    ByteString request;
    if (coil)
        request = BuildWriteSingle(slave, FC_WRITE_SINGLE_COIL, wireAddress, static_cast<uint16_t>(v));
    else if (word)
        request = BuildWriteSingle(slave, FC_WRITE_SINGLE_REGISTER, wireAddress, static_cast<uint16_t>(v));
    else
        request = BuildWritePair(slave, wireAddress,
                                 FirstRegisterOf(v, device.wordOrder) << 16 | SecondRegisterOf(v, device.wordOrder));

    if (station == 0) {
        // A broadcast: every device carries it out and none answers. It is
        // sent once; what each device now holds is not known here.
        ForgetWrittenElements(0, area, dataType, element);
        int32_t length = static_cast<int32_t>(request.size());
        if (Broadcast(request, &length, kBroadcastTurnaroundMs) != 1)
            return 0;
        TraceOutcome("OK broadcast, no answer awaited");
        error.Set(ERR_OK);
        return 1;
    }
    bool acknowledged = false;
    {
        const DeviceTimeoutScope timeout(deviceTimeoutMs, device.timeoutMs);
        acknowledged = SendWrite(station, request);
    }
    if (!acknowledged) {
        // The device may have carried the write out all the same.
        ForgetWrittenElements(static_cast<uint32_t>(station), area, dataType, element);
        error.Set(ERR_WRITE);
        return 0;
    }
    StoreAcknowledgedWrite(static_cast<uint32_t>(station), area, dataType, element, *value, v, device.wordOrder);
    error.Set(ERR_OK);
    return 1;
}

bool CModbusDriver::SendWrite(int32_t station, const ByteString &request) {
    const ModbusReplyFraming framing(request[0], request[1], kWriteResponseBytes);
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        if (demotion.Demoted(station, NowMs()))
            return false; // known dead for now: no request
        ByteString data = request;
        int32_t length = static_cast<int32_t>(data.size());
        const int32_t exchanged = Exchange(data, &length, framing);
        const auto size = static_cast<uint32_t>(data.size());
        if (IsWriteResponse(request, data.data(), size)) {
            TraceOutcome("OK");
            demotion.Answered(station);
            return true;
        }
        TraceOutcome(RefusedReplyOutcome(data.data(), size, request[0], request[1], kWriteResponseBytes));
        if (IsExceptionResponse(data.data(), size, request[0], request[1])) {
            // The device's final answer: it refused the write, and asking
            // again would only be refused again.
            demotion.Answered(station);
            return false;
        }
        if (exchanged == 1)
            RejectReply();
        StationFailed(station, Options());
    }
    return false;
}

void CModbusDriver::ForgetWrittenElements(uint32_t station, int16_t area, int16_t dataType, uint32_t element) {
    if (area == AREA_COILS) {
        if (BitCache *coils = coilTable.Find(station))
            coils->Unfresh(element, 1);
        return;
    }
    WordCache *words = holdingWordTable.Find(station);
    LongCache *pairs = holdingLongTable.Find(station);
    // The registers written, and every pair that shares one of them.
    const uint32_t registers = IsPairType(dataType) ? 2 : 1;
    if (words)
        words->Unfresh(element, registers);
    if (pairs) {
        const uint32_t firstPair = element > 0 ? element - 1 : 0;
        pairs->Unfresh(firstPair, element + registers - firstPair);
    }
}

void CModbusDriver::StoreAcknowledgedWrite(uint32_t station, int16_t area, int16_t dataType, uint32_t element,
                                           const TagValue &value, uint32_t word, WordOrder order) {
    // The cache holds what the device now holds, so the next read of the
    // element returns it without a request.
    if (area == AREA_COILS) {
        coilTable.FindOrCreate(station).Update(value.BitValue == 1 ? 1u : 0u, element, true, NowMs());
        return;
    }
    if (IsWordType(dataType)) {
        const uint32_t bits = word & 0xFFFF;
        holdingWordTable.FindOrCreate(station).Update(bits, element, true, NowMs());
        if (LongCache *pairs = holdingLongTable.Find(station)) {
            ReplaceFreshHalf(*pairs, element, true, bits, order);
            if (element > 0)
                ReplaceFreshHalf(*pairs, element - 1, false, bits, order);
        }
        return;
    }
    LongCache &pairs = holdingLongTable.FindOrCreate(station);
    pairs.Update(word, element, true, NowMs());
    // The pairs on either side share one register with this one.
    const uint32_t first = FirstRegisterOf(word, order);
    const uint32_t second = SecondRegisterOf(word, order);
    if (element > 0)
        ReplaceFreshHalf(pairs, element - 1, false, first, order);
    ReplaceFreshHalf(pairs, element + 1, true, second, order);
    // Both registers of the pair changed; 16-bit tags on them see it too.
    if (WordCache *words = holdingWordTable.Find(station)) {
        words->Update(first, element, false, NowMs());
        words->Update(second, element + 1, false, NowMs());
    }
}
