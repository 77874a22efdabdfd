// CModbusDriver with its exchange answered by slave models instead of a
// serial line; it records every request it was given.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "modbus/CModbusDriver.h"
#include "tests/modbus/ModbusSlaveModel.h"
#include "tests/modbus/ModbusTag.h"

class ScriptedModbusDriver : public CModbusDriver {
public:
    using CModbusDriver::ParseCountSuffix;
    using CModbusDriver::ParseElementNumber;

    int32_t GetOwnerOffset() override { return 0; }

    ModbusSlaveModel &AddSlave(uint8_t station) {
        auto &slot = slaves[station];
        slot = std::make_unique<ModbusSlaveModel>(station);
        return *slot;
    }

    // The n-th exchange (from 0) collects the answer but then fails as a port
    // read does: result 0, code 5, the bytes gathered kept.
    void ReadFailureAt(uint32_t exchangeIndex) { readFailures.insert(exchangeIndex); }

    int32_t ExchangePolled(ByteString &data, int32_t *length, const uint32_t *, const uint32_t *) override {
        const uint32_t index = static_cast<uint32_t>(requests.size());
        requests.emplace_back(data.begin(), data.begin() + *length);
        ByteString reply;
        for (auto &slave : slaves) {
            ByteString answer = slave.second->Answer(requests.back());
            reply.insert(reply.end(), answer.begin(), answer.end());
        }
        data = reply;
        *length = static_cast<int32_t>(reply.size());
        if (readFailures.count(index)) {
            error.Set(ERR_READ);
            return 0;
        }
        if (reply.empty()) {
            error.Set(ERR_WRITE); // no byte within the polls
            return 0;
        }
        error.Set(ERR_OK);
        return 1;
    }

    int32_t CommError(int32_t station) const { return stationStatus[station].commError; }
    void SetCommError(int32_t station, int32_t flag) { stationStatus[station].commError = flag; }
    int32_t Code() { return error.GetCode(0); }

    const WordStationTable &HoldingWords() const { return holdingWordTable; }
    const LongStationTable &HoldingPairs() const { return holdingLongTable; }
    const BitStationTable &Coils() const { return coilTable; }

    std::vector<ByteString> requests;

private:
    std::map<uint8_t, std::unique_ptr<ModbusSlaveModel>> slaves;
    std::set<uint32_t> readFailures;
};
