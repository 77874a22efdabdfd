// The simulator against libmodbus as the master, over a pseudo-terminal: an
// independent Modbus RTU implementation must read and write the simulated
// stations and see the exception replies the protocol defines.
#include <gtest/gtest.h>
#include <modbus.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "tools/HostPlatform.h"
#include "tools/simulator/LineSimulator.h"
#include "tools/simulator/SimulatorServer.h"

namespace {

// GoogleTest builds a new fixture for each test, so every test has its own simulator,
// pseudo-terminal and server thread, and a value written in one test is gone in the next. The test
// body plays the master while serverThread answers at the other end of the line.
class LibmodbusMaster : public ::testing::Test {
protected:
    void SetUp() override {
        // Both stations are added before the server thread starts, because that thread works on
        // the same devices.
        devices.Modbus().AddStation(1);
        devices.Modbus().AddStation(2);
        std::string error;
        line = OpenSimulatorPty(&error);
        ASSERT_NE(line, nullptr) << error;
        server = std::make_unique<simulator::SimulatorServer>(devices, *line, simulator::ServeTiming());
        // The deadline is the farthest time there is, so ending the thread rests on the stop flag
        // that TearDown sets.
        serverThread = std::thread([this] { server->Run(stop, std::chrono::steady_clock::time_point::max()); });

        master = modbus_new_rtu(line->DevicePath().c_str(), 9600, 'N', 8, 1);
        ASSERT_NE(master, nullptr);
        ASSERT_EQ(modbus_connect(master), 0) << modbus_strerror(errno);
        modbus_set_response_timeout(master, 1, 0);
        ASSERT_EQ(modbus_set_slave(master, 1), 0);
    }

    void TearDown() override {
        // TearDown also runs after a failed ASSERT in SetUp, so master may still be null and the
        // thread may not have been started.
        if (master != nullptr) {
            modbus_close(master);
            modbus_free(master);
        }
        // The flag must be set before the join, or the join would wait on a loop told to run on.
        // The join must come before the members the thread uses are destroyed.
        stop.store(true);
        if (serverThread.joinable())
            serverThread.join();
    }

    // The exception code of the reply to a raw request (station and PDU; the
    // library adds the CRC), or -1 when the reply is no exception.
    int RawException(std::vector<uint8_t> request) {
        if (modbus_send_raw_request(master, request.data(), static_cast<int>(request.size())) < 0)
            return -1;
        uint8_t reply[MODBUS_RTU_MAX_ADU_LENGTH];
        const int length = modbus_receive_confirmation(master, reply);
        // An exception reply has 5 bytes: station, function with its top bit set, code and two CRC
        // bytes. A request for 0x07 is thus answered with 0x87. A failed receive returns -1 and
        // ends here too.
        if (length != 5 || reply[0] != request[0] || reply[1] != (request[1] | 0x80))
            return -1;
        return reply[2];
    }

    simulator::LineSimulator devices;
    std::unique_ptr<simulator::SimulatorLine> line;
    std::unique_ptr<simulator::SimulatorServer> server;
    std::atomic<bool> stop{false};
    std::thread serverThread;
    modbus_t *master = nullptr;
};

TEST_F(LibmodbusMaster, ReadsEveryTable) {
    uint16_t registers[3] = {};
    ASSERT_EQ(modbus_read_registers(master, 9, 3, registers), 3) << modbus_strerror(errno);
    EXPECT_EQ(registers[0], 1009);
    EXPECT_EQ(registers[2], 1011);
    ASSERT_EQ(modbus_read_input_registers(master, 100, 2, registers), 2) << modbus_strerror(errno);
    // -3.25f is 0xC0500000, so with the high word first the two registers hold 0xC050 and 0x0000.
    EXPECT_FLOAT_EQ(modbus_get_float_abcd(registers), -3.25f);
    uint8_t bits[10] = {};
    // Ten coils do not fit one packed data byte, so bits[9] checks the second byte of the reply as
    // well.
    ASSERT_EQ(modbus_read_bits(master, 0, 10, bits), 10) << modbus_strerror(errno);
    EXPECT_EQ(bits[0], 1);
    EXPECT_EQ(bits[1], 0);
    EXPECT_EQ(bits[9], 1);
    ASSERT_EQ(modbus_read_input_bits(master, 0, 2, bits), 2) << modbus_strerror(errno);
    EXPECT_EQ(bits[0], 0);
    EXPECT_EQ(bits[1], 1);

    ASSERT_EQ(modbus_set_slave(master, 2), 0);
    ASSERT_EQ(modbus_read_registers(master, 0, 1, registers), 1) << modbus_strerror(errno);
    EXPECT_EQ(registers[0], 2000);
}

TEST_F(LibmodbusMaster, WritesAreKept) {
    ASSERT_EQ(modbus_write_register(master, 20, 0xBEEF), 1) << modbus_strerror(errno);
    const uint16_t pair[2] = {0x0102, 0x0304};
    ASSERT_EQ(modbus_write_registers(master, 30, 2, pair), 2) << modbus_strerror(errno);
    ASSERT_EQ(modbus_write_bit(master, 1, 1), 1) << modbus_strerror(errno);
    uint16_t registers[2] = {};
    ASSERT_EQ(modbus_read_registers(master, 20, 1, registers), 1);
    EXPECT_EQ(registers[0], 0xBEEF);
    ASSERT_EQ(modbus_read_registers(master, 30, 2, registers), 2);
    EXPECT_EQ(registers[0], 0x0102);
    EXPECT_EQ(registers[1], 0x0304);
    uint8_t bit = 0;
    ASSERT_EQ(modbus_read_bits(master, 1, 1, &bit), 1);
    EXPECT_EQ(bit, 1);
}

TEST_F(LibmodbusMaster, ExceptionReplies) {
    uint16_t registers[2] = {};
    // Two registers from 65535 would need address 65536, which does not exist. The library turns
    // the exception code into errno.
    EXPECT_EQ(modbus_read_registers(master, 65535, 2, registers), -1);
    EXPECT_EQ(errno, EMBXILADD);
    EXPECT_EQ(RawException({1, 0x07}), MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
    // A single coil write allows only 0x0000 and 0xFF00 as its value. modbus_write_bit sends
    // nothing else, so 0x1234 has to go out as a raw request.
    EXPECT_EQ(RawException({1, 0x05, 0x00, 0x01, 0x12, 0x34}), MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
    EXPECT_EQ(RawException({1, 0x03, 0x00, 0x00, 0x00, 0x00}), MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
}

TEST_F(LibmodbusMaster, AbsentStationTimesOut) {
    ASSERT_EQ(modbus_set_slave(master, 9), 0);
    // Station 9 was not added in SetUp, so the full timeout is spent waiting; 200000 microseconds
    // keep that to 0.2 s.
    modbus_set_response_timeout(master, 0, 200000);
    uint16_t value = 0;
    EXPECT_EQ(modbus_read_registers(master, 0, 1, &value), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
}

} // namespace
