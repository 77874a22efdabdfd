// One table of read and write scenarios that every test configuration of the
// Z-ASCII driver runs: the scripted exchange, the simulated platform and a
// real pseudo-terminal. Each scenario names the instrument's value and the
// fault it answers each request with, and what the host must then see.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "tests/zascii/ZAsciiTagValues.h"
#include "zascii/CZASCIIDriver.h"
#include "zascii/ZAsciiInstrument.h"

// The instrument side of every configuration: answers each request frame by
// the scenario's faults (request i with faults[i], None after the list). It may
// answer on a thread of its own while the test reads what it received.
class ScriptedInstrument {
public:
    void Script(std::string value, std::vector<ZAsciiFault> faultList) {
        std::lock_guard<std::mutex> lock(mutex);
        valueText = std::move(value);
        faults = std::move(faultList);
        requests.clear();
    }

    // The answer to one whole request frame; empty for no answer.
    std::string Answer(const std::string &frame) {
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(frame);
        ZAsciiRequest request;
        size_t consumed = 0;
        if (ParseZAsciiRequest(frame.data(), frame.size(), &request, &consumed) != ZAsciiParse::Complete)
            return std::string();
        const size_t index = requests.size() - 1;
        const ZAsciiFault fault = index < faults.size() ? faults[index] : ZAsciiFault::None;
        return AnswerZAsciiRequest(request, valueText, fault);
    }

    std::vector<std::string> Requests() const {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }

private:
    mutable std::mutex mutex;
    std::string valueText;
    std::vector<ZAsciiFault> faults;
    std::vector<std::string> requests;
};

struct ZAsciiScenario {
    enum Operation { Read, Write };

    const char *name;
    Operation op;
    int32_t frameMode; // written to "MODE" before the operation when not 0
    int32_t station;
    int16_t area;
    int32_t offset;
    int16_t dataType;
    double input;          // the written value, in the slot of dataType
    std::string valueText; // the instrument's value for reads
    std::vector<ZAsciiFault> faults;
    int32_t result;
    int32_t code;
    size_t requests;   // frames the instrument receives
    std::string frame; // the exact request frame when not empty; repeats are the same
    double readValue;  // the value in the slot after a good read
};

inline void PrintTo(const ZAsciiScenario &scenario, std::ostream *os) {
    *os << scenario.name;
}

inline const std::vector<ZAsciiScenario> &ZAsciiScenarios() {
    using S = ZAsciiScenario;
    using F = ZAsciiFault;
    const std::string stx(1, '\x02');
    const std::string etx(1, '\x03');
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    static const std::vector<ZAsciiScenario> table = {
        // Reads: good replies of each type.
        {"ReadShort", S::Read, 0, 1, 0, 12, DT_SHORT, 0, "345", {}, 1, 0, 1, ":001RW00012,1\r\nA1", 345},
        {"ReadShortLowest", S::Read, 0, 1, 0, 12, DT_SHORT, 0, "-32768", {}, 1, 0, 1, "", -32768},
        {"ReadWord", S::Read, 0, 255, 1, 65535, DT_WORD, 0, "65535", {}, 1, 0, 1, ":25565535,1\r\n18", 65535},
        {"ReadFloat", S::Read, 0, 7, 0, 3, DT_FLOAT, 0, "-12.5", {}, 1, 0, 1, "", -12.5},
        {"ReadStx", S::Read, 1, 1, 0, 12, DT_SHORT, 0, "345", {}, 1, 0, 1, stx + "001RW00012,1" + etx + "8D", 345},
        {"ReadModeAreaHasNoCommand", S::Read, 0, 1, 2, 12, DT_SHORT, 0, "5", {}, 1, 0, 1, ":00100012,1\r\nF8", 5},
        {"ReadWithoutChecksum", S::Read, 0, 1, 0, 12, DT_SHORT, 0, "345", {F::NoChecksum}, 1, 0, 1, "", 345},
        {"ReadAfterStaleBytes", S::Read, 0, 1, 0, 12, DT_SHORT, 0, "345", {F::StaleBefore}, 1, 0, 1, "", 345},
        {"ReadAfterNul", S::Read, 0, 1, 0, 12, DT_WORD, 0, "345", {F::NulBefore}, 1, 0, 1, "", 345},
        // Reads: replies that fail.
        {"ReadWrongChecksum", S::Read, 0, 1, 0, 12, DT_SHORT, 0, "345", {F::BadChecksum}, 0, 5, 1, "", 0},
        {"ReadWrongChecksumStx", S::Read, 1, 1, 1, 12, DT_FLOAT, 0, "1.5", {F::BadChecksum}, 0, 5, 1, "", 0},
        {"ReadCutChecksum", S::Read, 0, 1, 0, 12, DT_SHORT, 0, "345", {F::CutChecksum}, 0, 5, 1, "", 0},
        {"ReadMissingTerminator", S::Read, 0, 1, 0, 12, DT_SHORT, 0, "345", {F::NoTerminator}, 0, 5, 1, "", 0},
        {"ReadWrongParameter", S::Read, 0, 1, 0, 12, DT_SHORT, 0, "345", {F::WrongEcho}, 0, 5, 1, "", 0},
        {"ReadTruncated", S::Read, 0, 1, 0, 12, DT_SHORT, 0, "345", {F::Cut}, 0, 5, 1, "", 0},
        {"ReadNoAnswer", S::Read, 0, 1, 0, 12, DT_SHORT, 0, "345", {F::Silent}, 0, 5, 1, "", 0},
        {"ReadShortOutOfRange", S::Read, 0, 1, 0, 12, DT_SHORT, 0, "32768", {}, 0, 5, 1, "", 0},
        {"ReadWordOutOfRange", S::Read, 0, 1, 0, 12, DT_WORD, 0, "-32769", {}, 0, 5, 1, "", 0},
        {"ReadShortFraction", S::Read, 0, 1, 0, 12, DT_SHORT, 0, "3.5", {}, 0, 5, 1, "", 0},
        // Reads refused before anything is sent.
        {"ReadStation0", S::Read, 0, 0, 0, 12, DT_SHORT, 0, "345", {}, 0, 5, 0, "", 0},
        {"ReadStation256", S::Read, 0, 256, 0, 12, DT_SHORT, 0, "345", {}, 0, 5, 0, "", 0},
        {"ReadStationHuge",
         S::Read,
         0,
         std::numeric_limits<int32_t>::min(),
         0,
         12,
         DT_SHORT,
         0,
         "345",
         {},
         0,
         5,
         0,
         "",
         0},
        {"ReadArea3", S::Read, 0, 1, 3, 12, DT_SHORT, 0, "345", {}, 0, 5, 0, "", 0},
        {"ReadAreaNegative", S::Read, 0, 1, -1, 12, DT_SHORT, 0, "345", {}, 0, 5, 0, "", 0},
        {"ReadBcdType", S::Read, 0, 1, 0, 12, DT_BCD, 0, "345", {}, 0, 5, 0, "", 0},
        // Writes that are acknowledged.
        {"WriteWparaShort", S::Write, 0, 1, 1, 12, DT_SHORT, 345, "", {}, 1, 0, 1, ":001WW00012,00345\r\n71", 0},
        {"WriteRparaShort", S::Write, 0, 1, 0, 12, DT_SHORT, 345, "", {}, 1, 0, 1, ":00100012,00345\r\nC3", 0},
        {"WriteWparaStx",
         S::Write,
         1,
         1,
         1,
         12,
         DT_SHORT,
         345,
         "",
         {},
         1,
         0,
         1,
         stx + "001WW00012,00345" + etx + "5D",
         0},
        {"WriteWord65535", S::Write, 0, 1, 1, 12, DT_WORD, 65535, "", {}, 1, 0, 1, ":001WW00012,-0001\r\n63", 0},
        {"WriteShortSixDigits",
         S::Write,
         0,
         1,
         1,
         12,
         DT_SHORT,
         123456,
         "",
         {},
         1,
         0,
         1,
         ":001WW00012,123456\r\nAA",
         0},
        {"WriteFloatTruncated", S::Write, 0, 1, 1, 12, DT_FLOAT, 12.7, "", {}, 1, 0, 1, ":001WW00012,00012\r\n68", 0},
        {"WriteFloatNegative", S::Write, 0, 1, 1, 12, DT_FLOAT, -3.9, "", {}, 1, 0, 1, ":001WW00012,-0003\r\n65", 0},
        {"WriteAckOnThirdAttempt",
         S::Write,
         0,
         1,
         1,
         12,
         DT_SHORT,
         345,
         "",
         {F::Silent, F::NoTerminator},
         1,
         0,
         3,
         "",
         0},
        {"WriteAckAfterStaleBytes", S::Write, 0, 1, 1, 12, DT_SHORT, 345, "", {F::StaleBefore}, 1, 0, 1, "", 0},
        {"WriteAckChecksumNotExamined", S::Write, 0, 1, 1, 12, DT_SHORT, 345, "", {F::BadChecksum}, 1, 0, 1, "", 0},
        {"WriteAckWithoutChecksum", S::Write, 0, 1, 0, 12, DT_SHORT, 345, "", {F::NoChecksum}, 1, 0, 1, "", 0},
        // Writes that no attempt got acknowledged.
        {"WriteNoAnswer", S::Write, 0, 1, 1, 12, DT_SHORT, 345, "", {F::Silent, F::Silent, F::Silent}, 0, 6, 3, "", 0},
        {"WriteAckWithoutTerminator",
         S::Write,
         0,
         1,
         1,
         12,
         DT_SHORT,
         345,
         "",
         {F::NoTerminator, F::NoTerminator, F::NoTerminator},
         0,
         6,
         3,
         "",
         0},
        {"WriteAckOfOtherStation",
         S::Write,
         0,
         1,
         1,
         12,
         DT_SHORT,
         345,
         "",
         {F::WrongEcho, F::WrongEcho, F::WrongEcho},
         0,
         6,
         3,
         "",
         0},
        {"WriteAckBehindNul",
         S::Write,
         0,
         1,
         1,
         12,
         DT_SHORT,
         345,
         "",
         {F::NulBefore, F::NulBefore, F::NulBefore},
         0,
         6,
         3,
         "",
         0},
        {"WriteAckCut", S::Write, 1, 1, 0, 12, DT_SHORT, 345, "", {F::Cut, F::Cut, F::Cut}, 0, 6, 3, "", 0},
        // Writes refused before anything is sent.
        {"WriteBcdType", S::Write, 0, 1, 1, 12, DT_BCD, 345, "", {}, 0, 6, 0, "", 0},
        {"WriteBitType", S::Write, 0, 1, 1, 12, DT_BIT, 1, "", {}, 0, 6, 0, "", 0},
        {"WriteFloatNaN", S::Write, 0, 1, 1, 12, DT_FLOAT, nan, "", {}, 0, 6, 0, "", 0},
        {"WriteFloatInfinity", S::Write, 0, 1, 1, 12, DT_FLOAT, -inf, "", {}, 0, 6, 0, "", 0},
        {"WriteFloatBeyondInt32", S::Write, 0, 1, 1, 12, DT_FLOAT, 3e9, "", {}, 0, 6, 0, "", 0},
        {"WriteStation0", S::Write, 0, 0, 1, 12, DT_SHORT, 345, "", {}, 0, 6, 0, "", 0},
        {"WriteStation256", S::Write, 0, 256, 0, 12, DT_SHORT, 345, "", {}, 0, 6, 0, "", 0},
        {"WriteArea3", S::Write, 0, 1, 3, 12, DT_SHORT, 345, "", {}, 0, 6, 0, "", 0},
        // "MODE" is local: nothing is sent, whatever the station.
        {"WriteModeSendsNothing", S::Write, 0, 0, 2, 0, DT_SHORT, 1, "", {}, 1, 0, 0, "", 0},
    };
    return table;
}

inline TagValue ScenarioValue(const ZAsciiScenario &s) {
    TagValue value;
    std::memset(&value, 0xA5, sizeof value);
    if (s.op == ZAsciiScenario::Write)
        PutInSlot(value, s.dataType, s.input);
    return value;
}

// Runs the scenario on a driver whose requests reach `instrument`, and checks
// what the host and the instrument see.
inline void RunScenario(CZASCIIDriver &driver, ScriptedInstrument &instrument, const ZAsciiScenario &s) {
    TagAddress tag;
    std::memset(&tag, 0, sizeof tag);
    TagValue value = ScenarioValue(s);
    int32_t station = s.station;
    if (s.frameMode != 0) {
        TagAddress mode = tag;
        mode.Area = ZASCII_AREA_MODE;
        mode.DataType = DT_SHORT;
        TagValue modeValue = value;
        modeValue.ShortValue = s.frameMode;
        ASSERT_EQ(driver.WriteTag(&station, &mode, &modeValue), 1);
    }
    instrument.Script(s.valueText, s.faults);
    tag.Area = s.area;
    tag.Offset = s.offset;
    tag.DataType = s.dataType;
    const TagValue before = value;
    driver.Error().Set(ERR_UNKNOWN); // a success must clear an earlier failure

    const int32_t result =
        s.op == ZAsciiScenario::Read ? driver.ReadTag(&station, &tag, &value) : driver.WriteTag(&station, &tag, &value);

    EXPECT_EQ(result, s.result);
    EXPECT_EQ(driver.Error().GetCode(0), s.code);
    const std::vector<std::string> requests = instrument.Requests();
    ASSERT_EQ(requests.size(), s.requests);
    for (const std::string &request : requests)
        EXPECT_EQ(request, s.frame.empty() ? requests.front() : s.frame);

    TagValue expected = before;
    if (s.op == ZAsciiScenario::Read && s.result == 1) {
        PutInSlot(expected, s.dataType, s.readValue);
    }
    EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << "the host's record holds other bytes than expected";
}
