// The scenario table over the scripted exchange.
#include <gtest/gtest.h>

#include <string>

#include "tests/modbus/ModbusScenarios.h"
#include "tests/modbus/ScriptedModbusDriver.h"

namespace {

class ScriptedScenario : public ::testing::TestWithParam<ModbusScenario> {};

TEST_P(ScriptedScenario, EndsAsExpected) {
    ScriptedModbusDriver driver;
    // A reference, not a copy: the setup and faults below change the very slave that will answer,
    // and both must be in place before the first step runs.
    ModbusSlaveModel &slave = driver.AddSlave(kScenarioStation);
    GetParam().setup(slave);
    for (const auto &fault : GetParam().faults)
        slave.FaultAt(fault.first, fault.second);
    // Counts requests to the silent station too, which no slave answers.
    RunScenario(driver, GetParam(), [&] { return driver.requests.size(); });
}

INSTANTIATE_TEST_SUITE_P(Table, ScriptedScenario, ::testing::ValuesIn(ModbusScenarios()),
                         [](const ::testing::TestParamInfo<ModbusScenario> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
