// The fault campaign once over a pseudo-terminal, in real time with the
// termios platform, against `veltramor simulate`: the rows of the campaign's
// table that the simulator's fault triggers produce on a real line. Each
// call meets the row's fault; the calls after it meet none, so they must
// succeed with the simulator's values (its pattern, or what was written),
// and every call must end within its bound. The same rows run again over a
// remote line: tcp:// to a relay on the loopback address that carries the
// bytes to and from the simulator's pseudo-terminal, as a device server does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "framework/ErrorState.h"
#include "serial/CSerialPort.h"
#include "serial/CommLink.h"
#include "serial/PortEventTable.h"
#include "serial/PortOptions.h"
#include "serial/platform/LineRouter.h"
#include "serial/platform/NetworkPlatform.h"
#include "serial/platform/PosixPlatform.h"
#include "tests/module/CheckedCalls.h"
#include "tests/module/FaultCampaign.h"
#include "tests/module/SimulatedLineSetup.h"
#include "tests/module/TestDrivers.h"
#include "tests/serial/LoopbackServer.h"
#include "tools/simulator/SimulatorFaults.h"
#include "tools/simulator/SimulatorPattern.h"
#include "zascii/ZAsciiInstrument.h"

namespace {

using campaign::CampaignRow;
using campaign::RowKind;

constexpr uint32_t kTimeoutMs = 200;
constexpr int32_t kZAsciiStation = 5;
// Real time: the process may be scheduled late on a loaded machine.
constexpr uint64_t kSchedulingSlackMs = 500;

// `veltramor simulate` on a new pseudo-terminal for as long as the object lives.
class SimulateProcess {
public:
    SimulateProcess() {
        int out[2];
        if (::pipe(out) != 0)
            return;
        child = ::fork();
        if (child == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::execl(VELTRAMOR_TOOL_PATH, VELTRAMOR_TOOL_PATH, "simulate", "--zascii-stations", "5", "--duration",
                    "120000", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        output = out[0];
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (device.empty() && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{output, POLLIN, 0};
            char c = 0;
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            if (::read(output, &c, 1) != 1)
                break;
            if (c != '\n') {
                line += c;
            } else {
                if (line.rfind("device: ", 0) == 0)
                    device = line.substr(8);
                line.clear();
            }
        }
    }
    ~SimulateProcess() {
        if (child > 0) {
            ::kill(child, SIGTERM);
            ::waitpid(child, nullptr, 0);
        }
        if (output >= 0)
            ::close(output);
    }
    const std::string &Device() const { return device; }

private:
    pid_t child = -1;
    int output = -1;
    std::string device;
};

// A device server for one pseudo-terminal: what comes over the connection it
// accepts goes to the device, and what the device sends goes back.
class PtyRelay {
public:
    explicit PtyRelay(const std::string &device)
        : device(device), server([this](int c, const std::atomic<bool> &s) { Relay(c, s); }) {}
    std::string Url() const { return server.Url("tcp"); }

private:
    void Relay(int connection, const std::atomic<bool> &stopping) {
        const int line = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (line < 0)
            return;
        termios raw{};
        if (::tcgetattr(line, &raw) == 0) {
            ::cfmakeraw(&raw);
            ::tcsetattr(line, TCSANOW, &raw);
        }
        while (!stopping) {
            pollfd ends[2] = {{connection, POLLIN, 0}, {line, POLLIN, 0}};
            if (::poll(ends, 2, 10) <= 0)
                continue;
            if ((ends[0].revents & (POLLHUP | POLLERR)) != 0 && (ends[0].revents & POLLIN) == 0)
                break;
            for (int i = 0; i < 2; ++i) {
                if ((ends[i].revents & POLLIN) == 0)
                    continue;
                uint8_t chunk[512];
                const ssize_t got = ::read(ends[i].fd, chunk, sizeof chunk);
                if (got <= 0) {
                    if (i == 0) {
                        ::close(line);
                        return; // the client went
                    }
                    continue;
                }
                const int to = i == 0 ? line : connection;
                for (ssize_t sent = 0; sent < got;) {
                    const ssize_t n = i == 0 ? ::write(to, chunk + sent, static_cast<size_t>(got - sent))
                                             : ::send(to, chunk + sent, static_cast<size_t>(got - sent), MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    sent += n;
                }
            }
        }
        ::close(line);
    }

    std::string device;
    LoopbackServer server;
};

struct PtyCase {
    const CampaignRow *row;
    bool zascii;
    LineConfiguration configuration;
    bool remote;
};

// The options of a remote line: its URL, and the case's configuration.
std::string gRemoteUrl;
LineConfiguration gRemoteConfiguration = LineConfiguration::Fixed;
PortOptions RemoteLineOptions(int32_t) {
    PortOptions options = LineConfigurationOptions(gRemoteConfiguration);
    options.remote = gRemoteUrl;
    return options;
}

std::vector<PtyCase> Cases() {
    std::vector<PtyCase> cases;
    for (const CampaignRow &row : campaign::CampaignRows()) {
        for (bool zascii : {false, true}) {
            const bool triggered =
                zascii ? row.zascii && row.trigger.zasciiParameter != 0 : row.trigger.modbusStation != 0;
            if (!triggered)
                continue;
            for (bool remote : {false, true})
                for (LineConfiguration configuration : kLineConfigurations)
                    cases.push_back(PtyCase{&row, zascii, configuration, remote});
        }
    }
    return cases;
}

class FaultCampaignPty : public ::testing::TestWithParam<PtyCase> {
protected:
    void SetUp() override {
        ASSERT_FALSE(simulate.Device().empty()) << "veltramor simulate printed no device";
        if (GetParam().remote) {
            relay = std::make_unique<PtyRelay>(simulate.Device());
            gRemoteUrl = relay->Url();
            gRemoteConfiguration = GetParam().configuration;
            SetPortOptionsSource(&RemoteLineOptions);
        } else {
            UseLineConfiguration(GetParam().configuration);
        }
        platform.MapPort(1, simulate.Device());
        if (GetParam().zascii)
            driver = std::make_unique<StandaloneZAsciiDriver>();
        else
            driver = std::make_unique<StandaloneModbusDriver>();
        driver->UsePortTable(table);
        driver->SetPort(std::make_unique<CSerialPort>(router));
        settings = LineTestSettings(kTimeoutMs, 0);
        link.Settings = &settings;
        ASSERT_EQ(driver->OpenPort(&link), 1) << driver->GetLastErrorText();
    }

    void TearDown() override {
        SetPortOptionsSource(nullptr);
        if (driver)
            driver->ClosePort(0);
    }

    const CampaignRow &Row() const { return *GetParam().row; }
    bool ZAscii() const { return GetParam().zascii; }

    uint64_t Bound(int exchanges) const {
        const uint32_t longest =
            ZAscii() ? CZASCIIDriver::kLongestReply : CModbusDriver::LongestReplyFor(PortOptionsForPort(0));
        return exchanges * campaign::ExchangeBoundMs(kTimeoutMs, longest, 9600) + kSchedulingSlackMs;
    }

    struct Outcome {
        bool ok;
        int32_t code;
        TagValue value;
    };

    Outcome Call(bool write, int32_t station, TagAddress tag, int16_t written = 0) {
        TagValue value{};
        value.ShortValue = written;
        const auto start = std::chrono::steady_clock::now();
        const int32_t result =
            write ? driver->WriteTag(&station, &tag, &value) : driver->ReadTag(&station, &tag, &value);
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LE(static_cast<uint64_t>(elapsed), Bound(write ? 3 : 1)) << (write ? "write" : "read");
        return Outcome{result == 1, driver->Error().GetCode(0), value};
    }

    // The row's fault: the trigger's read (and write, where writes meet it)
    // must fail with its code.
    void Faulty() {
        const campaign::Trigger &trigger = Row().trigger;
        const int32_t station = ZAscii() ? kZAsciiStation : trigger.modbusStation;
        const TagAddress read = ZAscii() ? campaign::CheckedCalls::ParameterTag(false, trigger.zasciiParameter)
                                         : campaign::CheckedCalls::HoldingRegisterTag(trigger.modbusWire);
        Outcome outcome = Call(false, station, read);
        if (Row().mustFail) {
            EXPECT_FALSE(outcome.ok) << "a read that met the fault succeeded";
        }
        if (!outcome.ok) {
            EXPECT_EQ(outcome.code, ERR_READ);
        }
        if (ZAscii() || trigger.modbusWrites) {
            const TagAddress write = ZAscii() ? campaign::CheckedCalls::ParameterTag(true, trigger.zasciiParameter)
                                              : campaign::CheckedCalls::HoldingRegisterTag(trigger.modbusWire);
            outcome = Call(true, station, write, 77);
            // A Z-ASCII acknowledgement counts by its text and terminator; a
            // cut or silent one leaves none, nor does a refusal.
            const int32_t badChecksum =
                simulator::kZAsciiFaultParameterBase + static_cast<int32_t>(ZAsciiFault::BadChecksum);
            if (!ZAscii() || trigger.zasciiParameter != badChecksum) {
                EXPECT_FALSE(outcome.ok) << "a write that met the fault succeeded";
            }
            if (!outcome.ok) {
                EXPECT_EQ(outcome.code, ERR_WRITE);
            }
        }
    }

    // A write and a read with no fault right after: the line has recovered.
    void Clean(int16_t value) {
        const int32_t station = ZAscii() ? kZAsciiStation : 1;
        const TagAddress write =
            ZAscii() ? campaign::CheckedCalls::ParameterTag(true, 7) : campaign::CheckedCalls::HoldingRegisterTag(30);
        const TagAddress read = ZAscii() ? campaign::CheckedCalls::ParameterTag(false, 7) : write;
        Outcome outcome = Call(true, station, write, value);
        EXPECT_TRUE(outcome.ok) << "the clean write after the fault failed with code " << outcome.code;
        outcome = Call(false, station, read);
        ASSERT_TRUE(outcome.ok) << "the clean read after the fault failed with code " << outcome.code;
        EXPECT_EQ(outcome.value.ShortValue, value) << "read back something else than the simulator holds";
    }

    SimulateProcess simulate;
    std::unique_ptr<PtyRelay> relay;
    PosixCommPlatform platform;
    NetworkCommPlatform network{platform};
    LineRouter router{platform, network}; // the rows over tcp:// reach the relay through it
    PortEventTable table;
    CommSettings settings{};
    CommLink link{};
    std::unique_ptr<CDeviceDriver> driver;
};

TEST_P(FaultCampaignPty, FaultyCallsFailCleanCallsGetTheSimulatorsValues) {
    if (!ZAscii()) {
        // The first pass takes the tags in.
        int32_t station = Row().trigger.modbusStation;
        TagAddress tag = campaign::CheckedCalls::HoldingRegisterTag(Row().trigger.modbusWire);
        TagValue value{};
        driver->ReadTag(&station, &tag, &value);
        station = 1;
        tag = campaign::CheckedCalls::HoldingRegisterTag(30);
        driver->ReadTag(&station, &tag, &value);
        // An untouched register holds the simulator's pattern.
        const Outcome pattern = Call(false, 1, tag);
        ASSERT_TRUE(pattern.ok);
        EXPECT_EQ(pattern.value.ShortValue, simulator::InitialHoldingRegister(1, 30));
    }
    for (int round = 0; round < 2; ++round) {
        Faulty();
        Clean(static_cast<int16_t>(1200 + round));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultCampaignPty, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<PtyCase> &info) {
                             return info.param.row->name + (info.param.zascii ? "_ZAscii" : "_Modbus") +
                                    LineConfigurationSuffix(info.param.configuration) +
                                    (info.param.remote ? "_Tcp" : "");
                         });

} // namespace
