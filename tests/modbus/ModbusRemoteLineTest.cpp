// The Modbus driver over remote lines, in real time on the loopback address:
// tcp:// to a device server that carries the RTU frames as they are (a
// station model behind a TCP socket), and modbus-tcp:// to a libmodbus
// Modbus/TCP server. Each also meets the faults of a network: a refused
// connection, a server that never answers, a connection cut in a reply, a late
// answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include <modbus.h>

#include "modbus/CModbusDriver.h"
#include "modbus/Crc16.h"
#include "modbus/ModbusStation.h"
#include "serial/CSerialPort.h"
#include "serial/CommLink.h"
#include "serial/PortEventTable.h"
#include "serial/PortOptions.h"
#include "serial/platform/LineRouter.h"
#include "serial/platform/NetworkPlatform.h"
#include "serial/platform/PosixPlatform.h"
#include "tests/modbus/ModbusTag.h"
#include "tests/module/TestDrivers.h"
#include "tests/serial/LoopbackServer.h"

namespace {

constexpr uint8_t kStation = 1;
constexpr int32_t kTimeoutMs = 200;

// What the server does with the requests it gets.
enum class Behaviour {
    Answer,      // answers each at once
    Silent,      // takes the requests and never answers
    CutAndClose, // sends half of its answer, then resets the connection
};

void SendAll(int connection, const std::vector<uint8_t> &bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

void Reset(int connection) {
    linger abort{1, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::shutdown(connection, SHUT_RDWR);
}

// A serial device server with one station behind it: RTU frames over TCP.
class RtuOverTcpServer {
public:
    RtuOverTcpServer() : server([this](int c, const std::atomic<bool> &s) { Serve(c, s); }) {}

    std::string Url() const { return server.Url("tcp"); }
    int Accepted() const { return server.Accepted(); }
    int Requests() const { return requests; }
    template <typename Body> void WithStation(Body body) {
        std::lock_guard<std::mutex> lock(mutex);
        body(station);
    }
    std::atomic<Behaviour> behaviour{Behaviour::Answer};

private:
    // The length of the request that begins the buffer; 0 until it is known.
    static size_t RequestLength(const std::vector<uint8_t> &buffer) {
        if (buffer.size() < 2)
            return 0;
        if (buffer[1] == 15 || buffer[1] == 16)
            return buffer.size() < 7 ? 0 : 9u + buffer[6];
        return 8;
    }
    void Serve(int connection, const std::atomic<bool> &stopping) {
        std::vector<uint8_t> buffer;
        while (LoopbackServer::Readable(connection, 5000, stopping)) {
            uint8_t chunk[256];
            const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
            if (got <= 0)
                return;
            buffer.insert(buffer.end(), chunk, chunk + got);
            for (size_t length = RequestLength(buffer); length != 0 && buffer.size() >= length;
                 length = RequestLength(buffer)) {
                std::vector<uint8_t> request(buffer.begin(), buffer.begin() + static_cast<long>(length));
                buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(length));
                ++requests;
                if (!Answer(connection, request))
                    return;
            }
        }
    }
    // False once the connection is gone.
    bool Answer(int connection, const std::vector<uint8_t> &request) {
        const uint16_t crc = Crc16(request.data(), static_cast<uint32_t>(request.size() - 2));
        if (request[0] != kStation || request[request.size() - 2] != (crc & 0xFF) ||
            request[request.size() - 1] != (crc >> 8))
            return true;
        std::vector<uint8_t> reply{kStation};
        {
            std::lock_guard<std::mutex> lock(mutex);
            const std::vector<uint8_t> body = station.Execute(request.data() + 1, request.size() - 3);
            reply.insert(reply.end(), body.begin(), body.end());
        }
        const uint16_t replyCrc = Crc16(reply.data(), static_cast<uint32_t>(reply.size()));
        reply.push_back(static_cast<uint8_t>(replyCrc & 0xFF));
        reply.push_back(static_cast<uint8_t>(replyCrc >> 8));
        switch (behaviour.load()) {
        case Behaviour::Answer:
            SendAll(connection, reply);
            return true;
        case Behaviour::Silent:
            return true;
        case Behaviour::CutAndClose:
            SendAll(connection, std::vector<uint8_t>(reply.begin(), reply.begin() + 3));
            Reset(connection);
            return false;
        }
        return false;
    }

    ModbusStation station{kStation};
    std::mutex mutex;
    std::atomic<int> requests{0};
    LoopbackServer server;
};

// A libmodbus Modbus/TCP server over the connections the loopback server
// accepts. With `lateFirst` it answers the first request only when the second
// comes, right before the second's answer and with the values of its own
// time, so that the late answer reaches the driver first while it waits for
// the next reply.
class LibmodbusTcpServer {
public:
    LibmodbusTcpServer() : server([this](int c, const std::atomic<bool> &s) { Serve(c, s); }) {}

    std::string Url() const { return server.Url("modbus-tcp"); }
    int Served() const { return served; }
    template <typename Body> void WithMapping(Body body) {
        std::lock_guard<std::mutex> lock(mutex);
        body(*mapping);
    }
    std::atomic<bool> lateFirst{false};

private:
    void Serve(int connection, const std::atomic<bool> &stopping) {
        modbus_t *context = modbus_new_tcp("127.0.0.1", 1);
        modbus_set_socket(context, connection);
        modbus_set_indication_timeout(context, 0, 50000);
        std::vector<std::vector<uint8_t>> held;
        uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        while (!stopping) {
            const int received = modbus_receive(context, query);
            if (received == -1 && errno != ETIMEDOUT)
                break;
            if (received <= 0)
                continue;
            std::lock_guard<std::mutex> lock(mutex);
            if (lateFirst && served == 0 && held.empty()) {
                // answered later, with the values it would have had now
                held.emplace_back(query, query + received);
                std::copy_n(mapping->tab_registers, mapping->nb_registers, then->tab_registers);
                continue;
            }
            for (const std::vector<uint8_t> &late : held) {
                modbus_reply(context, late.data(), static_cast<int>(late.size()), then.get());
                ++served;
            }
            held.clear();
            modbus_reply(context, query, received, mapping.get());
            ++served;
        }
        modbus_set_socket(context, -1);
        modbus_free(context);
    }

    struct MappingFree {
        void operator()(modbus_mapping_t *m) const { modbus_mapping_free(m); }
    };
    std::unique_ptr<modbus_mapping_t, MappingFree> mapping{modbus_mapping_new(100, 100, 100, 100)};
    std::unique_ptr<modbus_mapping_t, MappingFree> then{modbus_mapping_new(100, 100, 100, 100)};
    std::mutex mutex;
    std::atomic<int> served{0};
    LoopbackServer server; // last: it stops before what it serves goes
};

std::string gRemote;
ReplyEnd gReplyEnd = ReplyEnd::Quiet;

PortOptions RemoteOptions(int32_t) {
    PortOptions options;
    options.remote = gRemote;
    options.replyEnd = gReplyEnd;
    options.reconnectMs = 0; // the tests reconnect at once
    return options;
}

class RemoteLine : public ::testing::TestWithParam<ReplyEnd> {
protected:
    // Opens the driver's port on `remote`; the result of OpenPort.
    int32_t Open(const std::string &remote) {
        gRemote = remote;
        gReplyEnd = GetParam();
        SetPortOptionsSource(&RemoteOptions);
        driver.UsePortTable(table);
        driver.SetPort(std::make_unique<CSerialPort>(platform));
        settings.Port = 0;
        settings.BaudIndex = 12; // 115200
        settings.EightDataBits = 1;
        settings.ParityIndex = 2;
        settings.TimeoutMs = kTimeoutMs;
        link.Settings = &settings;
        const int32_t opened = driver.OpenPort(&link);
        SetPortOptionsSource(nullptr);
        return opened;
    }
    void TearDown() override { driver.ClosePort(0); }

    int32_t Read(TagAddress tag, TagValue *value) {
        int32_t station = kStation;
        return driver.ReadTag(&station, &tag, value);
    }
    int32_t Write(TagAddress tag, TagValue value) {
        int32_t station = kStation;
        return driver.WriteTag(&station, &tag, &value);
    }
    // The driver asks the device only from a tag's second read on.
    void Track(TagAddress tag) {
        TagValue value{};
        Read(tag, &value);
    }
    int32_t Code() { return driver.Error().GetCode(0); }
    int32_t CommError() {
        TagValue value{};
        EXPECT_EQ(Read(MakeTag(4, 0, DT_BIT), &value), 1);
        return value.BitValue;
    }

    // The module's own path to a remote line: the router between the local
    // ports and the network platform.
    PosixCommPlatform local;
    NetworkCommPlatform network{local};
    LineRouter platform{local, network};
    PortEventTable table;
    CommSettings settings{};
    CommLink link{};
    StandaloneModbusDriver driver;
};

TEST_P(RemoteLine, ReadsAndWritesThroughADeviceServer) {
    RtuOverTcpServer server;
    ASSERT_EQ(Open(server.Url()), 1) << driver.GetLastErrorText();
    server.WithStation([](ModbusStation &s) {
        s.holdingRegisters[9] = 0x1234;
        s.holdingRegisters[10] = 0x3F80;
        s.holdingRegisters[11] = 0x0000;
        s.coils[4] = 1;
    });
    const TagAddress word = MakeTag(3, 10, DT_WORD);
    const TagAddress pair = MakeTag(3, 11, DT_FLOAT);
    const TagAddress coil = MakeTag(0, 5, DT_BIT);
    Track(word);
    Track(pair);
    Track(coil);
    TagValue value{};
    ASSERT_EQ(Read(word, &value), 1) << driver.GetLastErrorText();
    EXPECT_EQ(value.WordValue, 0x1234);
    ASSERT_EQ(Read(pair, &value), 1);
    EXPECT_EQ(value.FloatValue, 1.0f);
    ASSERT_EQ(Read(coil, &value), 1);
    EXPECT_EQ(value.BitValue, 1);
    value = TagValue{};
    value.WordValue = 0x4321;
    ASSERT_EQ(Write(MakeTag(3, 20, DT_WORD), value), 1) << driver.GetLastErrorText();
    server.WithStation([](ModbusStation &s) { EXPECT_EQ(s.holdingRegisters[19], 0x4321); });
    EXPECT_EQ(CommError(), 0);
    EXPECT_EQ(server.Accepted(), 1);
}

TEST_P(RemoteLine, ReadsAndWritesAModbusTcpServer) {
    LibmodbusTcpServer server;
    ASSERT_EQ(Open(server.Url()), 1) << driver.GetLastErrorText();
    server.WithMapping([](modbus_mapping_t &m) {
        m.tab_registers[0] = 0xFFFF;
        m.tab_input_registers[2] = 0x0001;
        m.tab_input_registers[3] = 0x0002;
        m.tab_input_bits[7] = 1;
    });
    const TagAddress holding = MakeTag(3, 1, DT_SHORT);
    const TagAddress inputPair = MakeTag(2, 3, DT_LONG);
    const TagAddress input = MakeTag(1, 8, DT_BIT);
    Track(holding);
    Track(inputPair);
    Track(input);
    TagValue value{};
    ASSERT_EQ(Read(holding, &value), 1) << driver.GetLastErrorText();
    EXPECT_EQ(value.ShortValue, -1);
    ASSERT_EQ(Read(inputPair, &value), 1);
    EXPECT_EQ(value.LongValue, 0x00010002);
    ASSERT_EQ(Read(input, &value), 1);
    EXPECT_EQ(value.BitValue, 1);
    value = TagValue{};
    value.LongValue = 0x01020304;
    ASSERT_EQ(Write(MakeTag(3, 30, DT_LONG), value), 1) << driver.GetLastErrorText();
    server.WithMapping([](modbus_mapping_t &m) {
        EXPECT_EQ(m.tab_registers[29], 0x0102);
        EXPECT_EQ(m.tab_registers[30], 0x0304);
    });
    // An exception is the server's answer: the read fails, the station answered.
    const TagAddress outside = MakeTag(3, 101, DT_WORD);
    Track(outside);
    EXPECT_EQ(Read(outside, &value), 0);
    EXPECT_EQ(Code(), ERR_READ);
    EXPECT_EQ(CommError(), 0);
}

TEST_P(RemoteLine, ALateModbusTcpAnswerIsNeverTakenForTheNextReply) {
    LibmodbusTcpServer server;
    server.lateFirst = true;
    ASSERT_EQ(Open(server.Url()), 1) << driver.GetLastErrorText();
    server.WithMapping([](modbus_mapping_t &m) { m.tab_registers[0] = 111; });
    const TagAddress tag = MakeTag(3, 1, DT_WORD);
    Track(tag);
    TagValue value{};
    EXPECT_EQ(Read(tag, &value), 0) << "the first request is not answered in time";
    server.WithMapping([](modbus_mapping_t &m) { m.tab_registers[0] = 222; });
    // The second request is answered at once, and the first answer follows it.
    ASSERT_EQ(Read(tag, &value), 1) << driver.GetLastErrorText();
    EXPECT_EQ(value.WordValue, 222);
    server.WithMapping([](modbus_mapping_t &m) { m.tab_registers[0] = 333; });
    ASSERT_EQ(Read(tag, &value), 1) << driver.GetLastErrorText();
    EXPECT_EQ(value.WordValue, 333);
}

TEST_P(RemoteLine, AServerThatRefusesFailsTheOpenAsAMissingPort) {
    std::string url;
    {
        RtuOverTcpServer gone;
        url = gone.Url();
    } // nothing listens there any more
    EXPECT_EQ(Open(url), 0);
    EXPECT_EQ(Code(), ERR_INIT);
}

TEST_P(RemoteLine, AServerThatNeverAnswersFailsWithinTheTimeout) {
    RtuOverTcpServer server;
    server.behaviour = Behaviour::Silent;
    ASSERT_EQ(Open(server.Url()), 1) << driver.GetLastErrorText();
    const TagAddress tag = MakeTag(3, 1, DT_WORD);
    Track(tag);
    TagValue value{};
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(Read(tag, &value), 0);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(Code(), ERR_READ);
    EXPECT_EQ(CommError(), 1);
    EXPECT_EQ(server.Requests(), 1);
    // a generous ceiling: the point is that it ends, not how fast
    EXPECT_LT(took, std::chrono::seconds(5));
    value.WordValue = 1;
    EXPECT_EQ(Write(tag, value), 0);
    EXPECT_EQ(Code(), ERR_WRITE);
}

TEST_P(RemoteLine, AConnectionCutInAReplyFailsAndTheNextExchangeConnectsAgain) {
    RtuOverTcpServer server;
    ASSERT_EQ(Open(server.Url()), 1) << driver.GetLastErrorText();
    server.WithStation([](ModbusStation &s) { s.holdingRegisters[0] = 77; });
    const TagAddress tag = MakeTag(3, 1, DT_WORD);
    Track(tag);
    server.behaviour = Behaviour::CutAndClose;
    TagValue value{};
    EXPECT_EQ(Read(tag, &value), 0);
    EXPECT_EQ(Code(), ERR_READ);
    server.behaviour = Behaviour::Answer;
    // The driver finds the connection gone and connects again; the first
    // exchange after a failure may be spent on recovering.
    int32_t result = 0;
    for (int attempt = 0; attempt < 3 && result == 0; ++attempt)
        result = Read(tag, &value);
    ASSERT_EQ(result, 1) << driver.GetLastErrorText();
    EXPECT_EQ(value.WordValue, 77);
    EXPECT_EQ(server.Accepted(), 2);
}

// What the platform tells of a remote line: only a Modbus/TCP connection
// hands over whole frames, so only there the exchanges keep no silence.
TEST(RemoteLineKind, OnlyModbusTcpHandsOverWholeFrames) {
    RtuOverTcpServer rtu;
    LibmodbusTcpServer mbap;
    const struct {
        std::string url;
        DWORD subType;
        bool whole;
    } cases[] = {{rtu.Url(), PST_NETWORK_BRIDGE, false}, {mbap.Url(), PST_NETWORK_BRIDGE, true}};
    PosixCommPlatform local;
    NetworkCommPlatform network{local};
    LineRouter platform{local, network};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        const HANDLE port = platform.CreateFileA(c.url.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0);
        ASSERT_NE(port, INVALID_HANDLE_VALUE);
        COMMPROP properties{};
        ASSERT_TRUE(platform.GetCommProperties(port, &properties));
        EXPECT_EQ(properties.dwProvSubType, c.subType);
        EXPECT_EQ(properties.dwProvSpec1 == kWholeFramesLine, c.whole);
        platform.CloseHandle(port);
    }
}

INSTANTIATE_TEST_SUITE_P(Exchanges, RemoteLine, ::testing::Values(ReplyEnd::Quiet, ReplyEnd::Frame),
                         [](const ::testing::TestParamInfo<ReplyEnd> &info) {
                             return std::string(info.param == ReplyEnd::Frame ? "Framed" : "Quiet");
                         });

} // namespace
