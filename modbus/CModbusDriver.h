// The Modbus RTU master: five register areas, its own tag-address grammar, and
// per-station value caches through which single-tag reads of the host are
// grouped into block requests.
#pragma once

#include <cstdint>

#include "framework/CDeviceDriver.h"
#include "modbus/DeviceKnowledge.h"
#include "modbus/StationTable.h"

struct StationStatus {
    // 1 when the last read request to the station got no usable reply.
    int32_t commError = 0;
};

class CModbusDriver : public CDeviceDriver {
public:
    static constexpr int32_t kAreaCount = 5;
    static constexpr int32_t kStationCount = 255; // station addresses 0..254
    static constexpr int32_t kMaxElementNumber = 65536;
    static constexpr int16_t kMaxBitCount = 128;     // count suffix of "0x" and "1x"
    static constexpr int16_t kMaxRegisterCount = 32; // count suffix of "3x" and "4x"

    enum : int16_t {
        AREA_COILS = 0,             // "0x"
        AREA_DISCRETE_INPUTS = 1,   // "1x"
        AREA_INPUT_REGISTERS = 2,   // "3x"
        AREA_HOLDING_REGISTERS = 3, // "4x"
        AREA_COMMERROR = 4,         // "COMMERROR"
    };

    CModbusDriver();
    ~CModbusDriver() override;

    int32_t STDMETHODCALLTYPE GetAreas(AreaInfo **list, int16_t *count) override;
    int32_t STDMETHODCALLTYPE ParseTagAddress(const char *text, TagAddress *tag) override;
    // Decimal 0..254; an empty text is refused (code 2): only an explicit "0"
    // is the broadcast station, never an address left out of the configuration.
    int32_t STDMETHODCALLTYPE ParseDeviceAddress(const char *text, int32_t *address) override;
    int32_t STDMETHODCALLTYPE ReadTag(int32_t *address, TagAddress *tag, TagValue *value) override;
    int32_t STDMETHODCALLTYPE WriteTag(int32_t *address, TagAddress *tag, TagValue *value) override;

    // The longest reply a read can get: a block of 1025 bits in 129 data bytes
    // (a device limit of up to 2000 bits asks for no more than the blocks do).
    static constexpr uint32_t kLongestReply = 5 + 129;

    // The device limits and holes learned on this driver's line, per station
    // and area: what a planner of requests must keep out of them.
    const DeviceKnowledge &Knowledge() const { return knowledge; }

protected:
    uint32_t LongestReplyBytes() const override { return kLongestReply; }

    // The 1-based element number whose digits begin exactly at `start`: at most
    // seven digits, within min..max. Anything after the digits is ignored.
    static int32_t ParseElementNumber(const char *text, int32_t start, int32_t min, int32_t max, int32_t *result);
    // 1 when the text holds a comma, with the low 16 bits of the number after
    // it in *result (0 for no digits); 0 and *result untouched without a comma.
    static int32_t ParseCountSuffix(const char *text, int16_t *result);

    AreaInfo modbusAreas[kAreaCount] = {};
    StationStatus stationStatus[kStationCount] = {};
    BitStationTable coilTable;
    BitStationTable discreteInputTable;
    WordStationTable inputWordTable;
    LongStationTable inputLongTable;
    WordStationTable holdingWordTable;
    LongStationTable holdingLongTable;
    DeviceKnowledge knowledge;

private:
    // The station's own reply time-out for the exchanges of one call.
    class DeviceTimeoutScope {
    public:
        DeviceTimeoutScope(uint32_t &slot, uint32_t timeoutMs) : slot(slot) { slot = timeoutMs; }
        ~DeviceTimeoutScope() { slot = 0; }
        DeviceTimeoutScope(const DeviceTimeoutScope &) = delete;
        DeviceTimeoutScope &operator=(const DeviceTimeoutScope &) = delete;

    private:
        uint32_t &slot;
    };

    enum class CacheKind { Coils, DiscreteInputs, InputWords, InputPairs, HoldingWords, HoldingPairs };

    // Which cache a tag's reads go through, and with which function code.
    struct ReadRoute {
        CacheKind kind;
        uint8_t function;
    };
    static bool RouteRead(int16_t area, int16_t dataType, ReadRoute *route);
    ValueCache &CacheFor(CacheKind kind, uint32_t station);

    // One tag's read, step by step: the route and element of a checked tag,
    // then the block its request asks for.
    struct ReadPlan {
        ReadRoute route;
        uint32_t station;
        int16_t area;
        uint32_t element;  // wire address of the tag's element
        uint32_t start;    // the block's first element
        uint32_t elements; // the block's values
        uint32_t quantity; // the request's registers or bits: a pair spans one more
        bool bits;
        bool pairs;
    };
    // How a block request ended: its values stored, or not, with the code of
    // the station's exception reply when that was the answer.
    struct BlockOutcome {
        bool ok = false;
        uint8_t exception = 0;
    };
    // Routes a tag of a station other than the broadcast one; false for a tag
    // no read carries.
    static bool CheckReadTag(const TagAddress &tag, ReadPlan *plan);
    // The block the cache plans around the element, or the tag's own count of
    // elements (kept to the device's limit and short of its holes); false when
    // it reaches past the last element.
    bool PlanReadBlock(ValueCache &cache, int16_t count, uint32_t limit, ReadPlan *plan) const;
    // The element alone: one bit, one register or one pair.
    static void PlanElementAlone(ReadPlan *plan);
    // The most registers or bits a request of the tag's station and area may
    // ask for, configured or learned; 0 for no limit but the driver's own.
    uint32_t RequestLimit(const ReadPlan &plan, const DeviceOptions &device) const;
    // The span of the blocks a cache forms under that limit.
    static uint32_t SpanUnder(const ReadPlan &plan, uint32_t limit, const ValueCache &cache);
    // After the station refused the element on its own: a hole.
    void LearnHole(const ReadPlan &plan, ValueCache &cache, const PortOptions &options);
    // Sends the block's request and stores the values of a valid reply; not
    // ok, with the block's values no longer fresh, when none came back.
    BlockOutcome ReadBlock(const ReadPlan &plan, ValueCache &cache, const PortOptions &options,
                           const DeviceOptions &device);
    // Hands out the element's value after a request that stored it.
    int32_t DeliverStored(const ReadPlan &plan, ValueCache &cache, TagValue &value);
    // Hands the host the element's value as the tag's type; ERR_OK and 1.
    int32_t Deliver(const ReadPlan &plan, uint32_t result, TagValue &value);

    void SetArea(int32_t index, const char *name, int32_t mask, int32_t access);
    int32_t ParseTag(const char *text, TagAddress *tag);
    int32_t Read(int32_t *address, TagAddress *tag, TagValue *value);
    int32_t Write(int32_t *address, TagAddress *tag, TagValue *value);
    // Sends a write up to three times; true once the station acknowledged it.
    bool SendWrite(int32_t station, const ByteString &request);
    // The elements of the caches a write to `element` may have changed no
    // longer hold a value the host may be handed without asking the device.
    void ForgetWrittenElements(uint32_t station, int16_t area, int16_t dataType, uint32_t element);
    // Whether the received bytes are a well-formed exception response of the
    // station to this function: a complete answer, though a refusal.
    static bool IsExceptionResponse(const uint8_t *bytes, uint32_t size, uint8_t station, uint8_t function);
    void StoreAcknowledgedWrite(uint32_t station, int16_t area, int16_t dataType, uint32_t element,
                                const TagValue &value, uint32_t word, WordOrder order);
};
