// ReadTag: answers a tag from its station's value cache when that holds a
// value the host has not had yet; otherwise reads the tag's whole block with
// one request and keeps the rest of the block for the next reads.
#include <algorithm>
#include <string>
#include <vector>

#include "modbus/CModbusDriver.h"
#include "modbus/ModbusFrame.h"
#include "modbus/ModbusReplyCause.h"
#include "modbus/ModbusReplyFraming.h"
#include "modbus/ModbusValue.h"

namespace {

// Start and length of a request until the block is planned.
constexpr uint32_t kUnplannedStart = 0;
constexpr uint32_t kUnplannedLength = 50;

} // namespace

bool CModbusDriver::RouteRead(int16_t area, int16_t dataType, ReadRoute *route) {
    const bool pair = dataType == DT_LONG || dataType == DT_FLOAT;
    const bool word = dataType == DT_SHORT || dataType == DT_WORD || dataType == DT_BCD;
    switch (area) {
    case AREA_COILS:
        if (dataType != DT_BIT)
            return false;
        *route = {CacheKind::Coils, FC_READ_COILS};
        return true;
    case AREA_DISCRETE_INPUTS:
        if (dataType != DT_BIT)
            return false;
        *route = {CacheKind::DiscreteInputs, FC_READ_DISCRETE_INPUTS};
        return true;
    case AREA_INPUT_REGISTERS:
        if (!pair && !word)
            return false;
        *route = {pair ? CacheKind::InputPairs : CacheKind::InputWords, FC_READ_INPUT_REGISTERS};
        return true;
    case AREA_HOLDING_REGISTERS:
        if (!pair && !word)
            return false;
        *route = {pair ? CacheKind::HoldingPairs : CacheKind::HoldingWords, FC_READ_HOLDING_REGISTERS};
        return true;
    default:
        return false;
    }
}

ValueCache &CModbusDriver::CacheFor(CacheKind kind, uint32_t station) {
    switch (kind) {
    case CacheKind::Coils:
        return coilTable.FindOrCreate(station);
    case CacheKind::DiscreteInputs:
        return discreteInputTable.FindOrCreate(station);
    case CacheKind::InputWords:
        return inputWordTable.FindOrCreate(station);
    case CacheKind::InputPairs:
        return inputLongTable.FindOrCreate(station);
    case CacheKind::HoldingWords:
        return holdingWordTable.FindOrCreate(station);
    case CacheKind::HoldingPairs:
    default:
        return holdingLongTable.FindOrCreate(station);
    }
}

int32_t CModbusDriver::ReadTag(int32_t *address, TagAddress *tag, TagValue *value) {
    return Guarded(ERR_READ, [&] { return Read(address, tag, value); });
}

namespace {

// Exceptions with which a station refuses what it does not have (01 illegal
// function, 02 illegal data address, 03 illegal data value: a request too
// long). 04 (device failure) and 06 (busy) say nothing of the request.
bool RefusesTheRequest(uint8_t exception) {
    return exception == 0x01 || exception == 0x02 || exception == 0x03;
}

uint32_t SwappedHalves(uint32_t value) {
    return (value << 16) | (value >> 16);
}

} // namespace

int32_t CModbusDriver::Read(int32_t *address, TagAddress *tag, TagValue *value) {
    if (!address || !tag || !value) {
        error.Set(ERR_READ);
        return 0;
    }
    const int32_t station = *address;
    // Only what the parsers produce goes on: a station the status table
    // covers, and a known area with a type it takes.
    if (station < 0 || station >= kStationCount) {
        error.Set(ERR_READ);
        return 0;
    }
    if (tag->Area == AREA_COMMERROR) {
        if (tag->DataType != DT_BIT) {
            error.Set(ERR_READ);
            return 0;
        }
        value->BitValue = stationStatus[station].commError;
        error.Set(ERR_OK);
        return 1;
    }
    ReadPlan plan{};
    plan.station = static_cast<uint32_t>(station);
    if (!CheckReadTag(*tag, &plan)) {
        error.Set(ERR_READ);
        return 0;
    }

    ValueCache &cache = CacheFor(plan.route.kind, plan.station);
    const PortOptions options = Options();
    const DeviceOptions device = options.ForStation(plan.station);
    cache.SetSpanLimit(SpanUnder(plan, RequestLimit(plan, device), cache));
    uint32_t result = 0;
    const int64_t now = NowMs();
    if (cache.Find(plan.element) == nullptr) {
        // Never read from the device, so there is no value to give. It is
        // taken in all the same: the blocks form from the host's whole first
        // pass before any request goes out, and its next read asks the device.
        cache.Track(plan.element);
        error.Set(ERR_READ);
        return 0;
    }
    if (cache.Lookup(&result, plan.element, true, false, now, options.cacheMaxAgeMs))
        return Deliver(plan, result, *value);

    const uint32_t width = plan.pairs ? 2 : 1;
    DeviceKnowledge::Hole hole;
    const bool isHole = knowledge.FindHole(plan.station, plan.area, plan.element, width, &hole);
    if (isHole && now < hole.probeAtMs) {
        error.Set(ERR_READ); // the device refused it: no request until it may be asked again
        return 0;
    }
    // A tag with its own count reads what it names, whatever the planning.
    plan.wide = options.planning == ReadPlanning::Wide && tag->Sub[0] == 0;
    if (isHole)
        PlanElementAlone(&plan);
    else if (!(plan.wide ? PlanWideBlock(&plan, device)
                         : PlanReadBlock(cache, tag->Sub[0], RequestLimit(plan, device), &plan))) {
        error.Set(ERR_READ); // past the last element: no device answers it
        return 0;
    }
    if (demotion.Demoted(station, now)) {
        stationStatus[station].commError = 1; // known dead for now: no request
        error.Set(ERR_READ);
        return 0;
    }

    const DeviceTimeoutScope timeout(deviceTimeoutMs, device.timeoutMs);
    BlockOutcome outcome = ReadBlock(plan, cache, options, device);
    if (!outcome.ok && RefusesTheRequest(outcome.exception) && plan.elements > 1) {
        // Refused as a block: the element alone may still be there, and a
        // device that finds the block too long asks for shorter ones.
        if (outcome.exception == 0x03) {
            knowledge.HalveLimit(plan.station, plan.area, plan.quantity);
            TraceNote("station " + std::to_string(plan.station) + " refuses " + std::to_string(plan.quantity) +
                      " elements at once; its reads ask for at most " +
                      std::to_string(knowledge.LearnedLimit(plan.station, plan.area)));
            cache.SetSpanLimit(SpanUnder(plan, RequestLimit(plan, device), cache));
        }
        PlanElementAlone(&plan);
        outcome = ReadBlock(plan, cache, options, device);
    }
    if (outcome.ok) {
        if (isHole) {
            knowledge.ForgetHole(plan.station, plan.area, plan.element, width);
            cache.ClearSolitary(plan.element);
        }
        return DeliverStored(plan, cache, *value);
    }
    if (RefusesTheRequest(outcome.exception) || isHole)
        LearnHole(plan, cache, options); // also when a probe of a hole got no answer: asked at most so often
    error.Set(ERR_READ);
    return 0;
}

int32_t CModbusDriver::DeliverStored(const ReadPlan &plan, ValueCache &cache, TagValue &value) {
    uint32_t result = 0;
    if (!cache.Lookup(&result, plan.element, true, false)) {
        error.Set(ERR_READ);
        return 0;
    }
    return Deliver(plan, result, value);
}

void CModbusDriver::LearnHole(const ReadPlan &plan, ValueCache &cache, const PortOptions &options) {
    const int64_t probeAt =
        options.holeRetryMs == 0 ? DeviceKnowledge::kNever : NowMs() + static_cast<int64_t>(options.holeRetryMs);
    knowledge.SetHole(plan.station, plan.area, plan.element, plan.pairs ? 2 : 1, probeAt);
    cache.MarkSolitary(plan.element);
    static const char *const kAreaNames[] = {"0x", "1x", "3x", "4x"};
    const std::string element =
        (plan.area >= 0 && plan.area < 4 ? kAreaNames[plan.area] : "area ") + std::to_string(plan.element + 1);
    TraceNote("station " + std::to_string(plan.station) + " refuses " + element + " alone; " +
              (options.holeRetryMs == 0 ? std::string("never asked for again")
                                        : "asked for again in " + std::to_string(options.holeRetryMs) + " ms"));
}

bool CModbusDriver::CheckReadTag(const TagAddress &tag, ReadPlan *plan) {
    // Station 0 is the broadcast address: no device answers a read of it.
    if (plan->station == 0 || !RouteRead(tag.Area, tag.DataType, &plan->route))
        return false;
    plan->area = tag.Area;
    plan->bits = plan->route.kind == CacheKind::Coils || plan->route.kind == CacheKind::DiscreteInputs;
    plan->pairs = plan->route.kind == CacheKind::InputPairs || plan->route.kind == CacheKind::HoldingPairs;
    const int16_t count = tag.Sub[0];
    if (tag.Offset < 1 || tag.Offset > kMaxElementNumber || count < 0 ||
        count > (plan->bits ? kMaxBitCount : kMaxRegisterCount))
        return false;
    plan->element = static_cast<uint32_t>(tag.Offset) - 1;
    return true;
}

uint32_t CModbusDriver::RequestLimit(const ReadPlan &plan, const DeviceOptions &device) const {
    const uint32_t configured = plan.bits ? device.maxBlockBits : device.maxBlockRegisters;
    const uint32_t learned = knowledge.LearnedLimit(plan.station, plan.area);
    if (configured == 0 || (learned != 0 && learned < configured))
        return learned;
    return configured;
}

uint32_t CModbusDriver::SpanUnder(const ReadPlan &plan, uint32_t limit, const ValueCache &cache) {
    if (limit == 0)
        return cache.BaseSpanLimit();
    // A block from F to L asks for L - F + 1 elements; a pair one register more.
    const uint32_t extra = plan.pairs ? 2 : 1;
    return limit > extra ? limit - extra : 0;
}

void CModbusDriver::PlanElementAlone(ReadPlan *plan) {
    plan->start = plan->element;
    plan->elements = 1;
    plan->quantity = plan->pairs ? 2 : 1;
}

bool CModbusDriver::PlanReadBlock(ValueCache &cache, int16_t count, uint32_t limit, ReadPlan *plan) const {
    plan->start = kUnplannedStart;
    uint32_t length = kUnplannedLength;
    cache.PlanBlock(plan->element, &plan->start, &length);
    if (count != 0) {
        plan->start = plan->element;
        length = static_cast<uint32_t>(count);
        // The tag's own count, kept to what the device answers: within its
        // limit, and ending before the next element it refuses.
        if (limit != 0) {
            const uint32_t most = plan->pairs ? (limit > 2 ? limit - 1 : 1) : limit;
            length = length < most ? length : most;
        }
        const uint32_t width = plan->pairs ? 2 : 1;
        for (uint32_t i = 1; i < length; ++i) {
            if (knowledge.FindHole(plan->station, plan->area, plan->element + i, width)) {
                length = i;
                break;
            }
        }
    }
    plan->elements = length;
    if (plan->pairs)
        length += 1; // k pairs on consecutive registers span k + 1 registers
    plan->quantity = length;
    return static_cast<uint64_t>(plan->start) + length <= static_cast<uint64_t>(kMaxElementNumber);
}

bool CModbusDriver::PlanWideBlock(ReadPlan *plan, const DeviceOptions &device) {
    // The single registers and the pairs of an area are planned together, in
    // the plan of the single registers' cache; bits on their own.
    CacheKind words = plan->route.kind;
    CacheKind pairs = plan->route.kind;
    switch (plan->route.kind) {
    case CacheKind::InputWords:
    case CacheKind::InputPairs:
        words = CacheKind::InputWords;
        pairs = CacheKind::InputPairs;
        break;
    case CacheKind::HoldingWords:
    case CacheKind::HoldingPairs:
        words = CacheKind::HoldingWords;
        pairs = CacheKind::HoldingPairs;
        break;
    default:
        break;
    }
    const ValueCache &wordCache = CacheFor(words, plan->station);
    const ValueCache *pairCache = plan->bits ? nullptr : &CacheFor(pairs, plan->station);
    const PlanItem item{plan->element, plan->pairs ? 2u : 1u};
    PlannedBlock block{item.first, item.width}; // read alone should the plan not know it
    widePlans.For(plan->station, static_cast<int16_t>(words))
        .BlockOf(item, wordCache, pairCache, WideCost(plan->station, plan->bits), WideLimits(*plan, device), &block);
    plan->start = block.start;
    plan->quantity = block.count;
    plan->elements = plan->pairs ? block.count - 1 : block.count; // the tag's own cache's share
    return static_cast<uint64_t>(plan->start) + plan->quantity <= static_cast<uint64_t>(kMaxElementNumber);
}

RequestCost CModbusDriver::WideCost(uint32_t station, bool bits) {
    const LineTiming timing = Timing();
    const auto turnaroundNs = static_cast<uint64_t>(widePlans.Turnaround(station).PlannedUs()) * 1000;
    return RequestCost::ForLine(timing.characterNs, timing.frameSilenceNs, turnaroundNs, bits);
}

PlanLimits CModbusDriver::WideLimits(const ReadPlan &plan, const DeviceOptions &device) const {
    PlanLimits limits;
    const uint32_t most = plan.bits ? kWideMaxBits : kWideMaxRegisters;
    const uint32_t limit = RequestLimit(plan, device); // configured or learned; 0: none
    limits.maxSpan = limit == 0 || limit > most ? most : limit;
    for (const DeviceKnowledge::Hole &hole : knowledge.Holes(plan.station, plan.area))
        limits.holes.push_back({hole.first, hole.count});
    std::sort(limits.holes.begin(), limits.holes.end());
    return limits;
}

void CModbusDriver::TimeTurnaround(uint32_t station, int64_t elapsedUs, uint32_t replyBytes,
                                   const PortOptions &options) {
    const LineTiming timing = Timing();
    const uint64_t linesNs = (RequestCost::kRequestBytes + uint64_t{replyBytes}) * timing.characterNs +
                             timing.frameSilenceNs + uint64_t{options.interRequestDelayMs} * 1'000'000;
    widePlans.Turnaround(station).Sample(elapsedUs - static_cast<int64_t>(linesNs / 1000));
}

CModbusDriver::BlockOutcome CModbusDriver::ReadBlock(const ReadPlan &plan, ValueCache &cache,
                                                     const PortOptions &options, const DeviceOptions &device) {
    BlockOutcome outcome;
    const auto station = static_cast<uint8_t>(plan.station);
    // A register block of the wide plan reads the area's single registers
    // and pairs alike: the pairs whose both registers it covers.
    ValueCache *words = nullptr;
    ValueCache *pairs = nullptr;
    if (plan.wide && !plan.bits) {
        const bool input = plan.route.function == FC_READ_INPUT_REGISTERS;
        words = &CacheFor(input ? CacheKind::InputWords : CacheKind::HoldingWords, plan.station);
        pairs = &CacheFor(input ? CacheKind::InputPairs : CacheKind::HoldingPairs, plan.station);
    }
    // Whatever this read does not bring back must not be handed out later as
    // the device's value: the values of the range stay fresh only if it succeeds.
    auto unfresh = [&] {
        if (words) {
            words->Unfresh(plan.start, plan.quantity);
            pairs->Unfresh(plan.start, plan.quantity - 1);
        } else {
            cache.Unfresh(plan.start, plan.elements);
        }
    };
    auto fail = [&](bool rejectedReply) {
        unfresh();
        if (rejectedReply)
            RejectReply();
        StationFailed(station, options);
        return outcome;
    };
    StationStatus &status = stationStatus[station];
    const auto wireStart = static_cast<uint16_t>(plan.start & 0xFFFF);
    const auto quantity = static_cast<uint16_t>(plan.quantity & 0xFFFF);

    ByteString data = BuildReadRequest(station, plan.route.function, wireStart, quantity);
    int32_t received = static_cast<int32_t>(data.size());
    const uint32_t expectedBytes = ExpectedReadByteCount(plan.route.function, quantity);
    // Only a wide plan times its exchanges; an exchange that first waits for
    // the line to recover says nothing of the station.
    const bool timed = options.planning == ReadPlanning::Wide && !LineRecovering();
    const int64_t sentUs = timed ? NowMicros() : 0;
    const int32_t exchanged =
        Exchange(data, &received, ModbusReplyFraming(station, plan.route.function, 5 + expectedBytes));
    const auto size = static_cast<uint32_t>(data.size());
    const uint32_t frameLength = 5 + expectedBytes;
    if (exchanged != 1 || size == 1) {
        status.commError = 1;
        TraceOutcome(RefusedReplyOutcome(data.data(), size, station, plan.route.function, frameLength));
        return fail(exchanged == 1);
    }

    // The byte count must be the one this request implies: a late reply to an
    // earlier request, still queued, would otherwise be taken for this block.
    // A reply the checks reject says nothing of the station (it may be another
    // station's, an echo, a late one): its flag stays as it was.
    const ReadReply reply = CheckReadReply(data.data(), size, station, plan.route.function, expectedBytes);
    if (reply.check != ReplyCheck::Ok) {
        TraceOutcome(RefusedReplyOutcome(data.data(), size, station, plan.route.function, frameLength));
        if (!IsExceptionResponse(data.data(), size, station, plan.route.function))
            return fail(true);
        status.commError = 0;
        demotion.Answered(station); // a refusal, but an answer: the station is there
        unfresh();
        outcome.exception = data[2];
        return outcome;
    }
    status.commError = 0;
    demotion.Answered(station);
    if (timed)
        TimeTurnaround(plan.station, NowMicros() - sentUs, size, options);
    TraceOutcome("OK");
    const uint8_t *payload = data.data() + reply.dataPos;
    if (words) {
        const std::vector<uint32_t> registers = DecodeRegisters(payload, reply.dataCount);
        std::vector<uint32_t> registerPairs = DecodeRegisterPairs(payload, reply.dataCount);
        if (device.wordOrder == WordOrder::LowFirst)
            for (uint32_t &pair : registerPairs)
                pair = SwappedHalves(pair);
        const int64_t now = NowMs();
        words->Store(registers.data(), wireStart, static_cast<uint32_t>(registers.size()), now);
        pairs->Store(registerPairs.data(), wireStart, static_cast<uint32_t>(registerPairs.size()), now);
        outcome.ok = true;
        return outcome;
    }
    std::vector<uint32_t> values;
    if (plan.bits)
        values = DecodeBits(payload, reply.dataCount, quantity); // not the padding of the last byte
    else if (plan.pairs)
        values = DecodeRegisterPairs(payload, reply.dataCount);
    else
        values = DecodeRegisters(payload, reply.dataCount);
    if (plan.pairs && device.wordOrder == WordOrder::LowFirst)
        for (uint32_t &pair : values)
            pair = SwappedHalves(pair);
    cache.Store(values.data(), wireStart, static_cast<uint32_t>(values.size()), NowMs());
    outcome.ok = true;
    return outcome;
}

int32_t CModbusDriver::Deliver(const ReadPlan &plan, uint32_t result, TagValue &value) {
    if (plan.bits)
        DeliverBit(result, value);
    else if (plan.pairs)
        DeliverRegisterPair(result, value);
    else
        DeliverRegister(result, value);
    error.Set(ERR_OK);
    return 1;
}

bool CModbusDriver::IsExceptionResponse(const uint8_t *bytes, uint32_t size, uint8_t station, uint8_t function) {
    return bytes != nullptr && size == 5 && bytes[0] == station && bytes[1] == (function | 0x80) &&
           CrcMatches(bytes, 3);
}
