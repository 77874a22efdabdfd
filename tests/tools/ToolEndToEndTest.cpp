// The tool as a user runs it: the demo, poll and write against `veltramor
// simulate` on a pseudo-terminal, the usage errors and the port errors, with
// the exit codes and the texts a user sees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/Words.h"

#ifndef VELTRAMOR_TOOL_PATH
#error "VELTRAMOR_TOOL_PATH names the tool under test"
#endif

namespace {

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t count;
    while ((count = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(count));
    return text;
}

std::vector<char *> Argv(std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

// Runs the tool to its end (killed after 60 s), collecting what it printed.
Outcome RunTool(std::vector<std::string> args) {
    args.insert(args.begin(), VELTRAMOR_TOOL_PATH);
    char outName[] = "/tmp/veltramor-out-XXXXXX";
    char errName[] = "/tmp/veltramor-err-XXXXXX";
    const int outFd = ::mkstemp(outName);
    const int errFd = ::mkstemp(errName);
    Outcome outcome;
    if (outFd < 0 || errFd < 0)
        return outcome;
    std::vector<char *> argv = Argv(args);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::lseek(outFd, 0, SEEK_SET);
    ::lseek(errFd, 0, SEEK_SET);
    outcome.out = ReadAll(outFd);
    outcome.err = ReadAll(errFd);
    ::close(outFd);
    ::close(errFd);
    ::unlink(outName);
    ::unlink(errName);
    return outcome;
}

// `veltramor simulate` in the background, for as long as the object lives.
class Simulator {
public:
    explicit Simulator(std::vector<std::string> options) {
        std::vector<std::string> args{VELTRAMOR_TOOL_PATH, "simulate", "--duration", "60000"};
        args.insert(args.end(), options.begin(), options.end());
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return;
        std::vector<char *> argv = Argv(args);
        child = ::fork();
        if (child == 0) {
            ::dup2(pipeFds[1], 1);
            ::close(pipeFds[0]);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        output = pipeFds[0];
        // The first line names the device.
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (device.empty() && std::chrono::steady_clock::now() < deadline) {
            pollfd wait{output, POLLIN, 0};
            if (::poll(&wait, 1, 100) <= 0)
                continue;
            char c;
            if (::read(output, &c, 1) != 1)
                break;
            if (c != '\n') {
                line += c;
                continue;
            }
            if (line.rfind("device: ", 0) == 0)
                device = line.substr(8);
            line.clear();
        }
    }

    ~Simulator() {
        if (child > 0 && !stopped)
            Stop();
        if (output >= 0)
            ::close(output);
    }

    // SIGTERM, then its exit code and the rest of what it printed.
    Outcome Stop() {
        Outcome outcome;
        stopped = true;
        ::kill(child, SIGTERM);
        int status = 0;
        ::waitpid(child, &status, 0);
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.out = ReadAll(output);
        return outcome;
    }

    const std::string &Device() const { return device; }

private:
    pid_t child = -1;
    int output = -1;
    bool stopped = false;
    std::string device;
};

// The tables of a poll or the demo: "pass N" -> "[station ]tag" -> the rest
// of its row (type, value, status...).
using Tables = std::map<std::string, std::map<std::string, std::vector<std::string>>>;

Tables ParseTables(const std::string &text, bool withStation) {
    Tables tables;
    std::istringstream in(text);
    std::string line;
    std::string pass;
    while (std::getline(in, line)) {
        if (line.rfind("pass ", 0) == 0) {
            pass = Words(line).at(0) + " " + Words(line).at(1);
            continue;
        }
        if (pass.empty() || line.rfind("  ", 0) != 0)
            continue;
        std::vector<std::string> words = Words(line);
        const size_t keyWords = withStation ? 2 : 1;
        if (words.size() < keyWords + 3 || words[keyWords] == "type" || words[0] == "requests")
            continue;
        const std::string key = withStation ? words[0] + " " + words[1] : words[0];
        tables[pass][key] = std::vector<std::string>(words.begin() + static_cast<long>(keyWords), words.end());
    }
    return tables;
}

std::string ValueOf(const Tables &tables, const std::string &pass, const std::string &key) {
    const auto table = tables.find(pass);
    if (table == tables.end())
        return "(no " + pass + ")";
    const auto row = table->second.find(key);
    if (row == table->second.end() || row->second.size() < 2)
        return "(no row " + key + ")";
    return row->second[1];
}

std::string StatusOf(const Tables &tables, const std::string &pass, const std::string &key) {
    const auto table = tables.find(pass);
    if (table == tables.end())
        return "";
    const auto row = table->second.find(key);
    if (row == table->second.end())
        return "";
    std::string status;
    for (size_t i = 2; i < row->second.size(); ++i)
        status += (i > 2 ? " " : "") + row->second[i];
    return status;
}

TEST(ToolDemo, ShowsTheSimulatorsValuesAndTheWrites) {
    const Outcome demo = RunTool({"demo"});
    ASSERT_EQ(demo.exitCode, 0) << demo.err;
    const Tables tables = ParseTables(demo.out, true);
    ASSERT_EQ(tables.size(), 3u) << demo.out;

    // Pass 1: the Modbus driver only learns its tags; Z-ASCII reads at once.
    EXPECT_EQ(ValueOf(tables, "pass 1", "1 4x1"), "0");
    EXPECT_EQ(ValueOf(tables, "pass 1", "5 RPARA12:float"), "30");

    const struct {
        const char *key;
        const char *value;
    } pass2[] = {
        {"1 0x1", "1"},
        {"1 0x2", "0"},
        {"1 1x2", "1"},
        {"1 3x1", "100"},
        {"1 3x101:float", "-3.25"},
        {"1 3x103:long", "-100000"},
        {"1 3x105:bcd", "99"},
        {"1 4x1", "1000"},
        {"1 4x101:float", "21.5"},
        {"1 4x103:long", "123456789"},
        {"1 4x105:bcd", "1234"},
        {"1 4x106", "-42"},
        {"2 4x1", "2000"},
        {"2 4x10,5", "2009"},
        {"3 COMMERROR", "1"},
        {"1 COMMERROR", "0"},
        {"5 WPARA7:float", "17.5"},
    };
    for (const auto &row : pass2)
        EXPECT_EQ(ValueOf(tables, "pass 2", row.key), row.value) << row.key;
    EXPECT_EQ(StatusOf(tables, "pass 2", "3 4x1"), "读设备错误! (device read error)");

    // The writes between pass 2 and pass 3 are read back.
    EXPECT_EQ(ValueOf(tables, "pass 3", "1 4x1"), "4321");
    EXPECT_EQ(ValueOf(tables, "pass 3", "1 0x2"), "1");
    EXPECT_EQ(ValueOf(tables, "pass 3", "1 4x101:float"), "2.5");
    EXPECT_EQ(ValueOf(tables, "pass 3", "2 4x1"), "-7");
    EXPECT_EQ(ValueOf(tables, "pass 3", "5 WPARA7:float"), "345");
    EXPECT_EQ(ValueOf(tables, "pass 3", "5 RPARA20"), "-12");
    EXPECT_NE(demo.out.find("requests sent:"), std::string::npos);
}

TEST(ToolDemo, TraceShowsTheFrames) {
    const Outcome demo = RunTool({"demo", "--trace", "--passes", "3"});
    ASSERT_EQ(demo.exitCode, 0) << demo.err;
    EXPECT_NE(demo.err.find("] TX 01 "), std::string::npos) << demo.err;
    EXPECT_NE(demo.err.find("] RX 01 "), std::string::npos);
    EXPECT_NE(demo.err.find("\":005RW00012,1<CR><LF>A5\""), std::string::npos);
}

class ToolOnSimulator : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        simulator = new Simulator({});
        ASSERT_FALSE(simulator->Device().empty()) << "simulate printed no device";
    }
    static void TearDownTestSuite() {
        const Outcome stopped = simulator->Stop();
        EXPECT_EQ(stopped.exitCode, 0);
        EXPECT_NE(stopped.out.find("answered "), std::string::npos) << stopped.out;
        delete simulator;
        simulator = nullptr;
    }
    static const std::string &Device() { return simulator->Device(); }
    static Simulator *simulator;
};

Simulator *ToolOnSimulator::simulator = nullptr;

TEST_F(ToolOnSimulator, PollReadsThePattern) {
    const Outcome poll = RunTool({"poll", "--port", Device(), "--timeout", "300", "--count", "2", "--interval", "10",
                                  "4x1", "4x101:float", "0x1", "3x105:bcd", "COMMERROR"});
    ASSERT_EQ(poll.exitCode, 0) << poll.out << poll.err;
    EXPECT_NE(poll.out.find("priming pass"), std::string::npos);
    const Tables tables = ParseTables(poll.out, false);
    ASSERT_EQ(tables.size(), 2u) << poll.out;
    for (const char *pass : {"pass 1", "pass 2"}) {
        EXPECT_EQ(ValueOf(tables, pass, "4x1"), "1000");
        EXPECT_EQ(ValueOf(tables, pass, "4x101:float"), "21.5");
        EXPECT_EQ(ValueOf(tables, pass, "0x1"), "1");
        EXPECT_EQ(ValueOf(tables, pass, "3x105:bcd"), "99");
        EXPECT_EQ(ValueOf(tables, pass, "COMMERROR"), "0");
    }
}

TEST_F(ToolOnSimulator, PollReportsAFailedReadAndExitsOne) {
    const Outcome poll = RunTool({"poll", "--port", Device(), "--timeout", "300", "4x9001", "4x2"});
    EXPECT_EQ(poll.exitCode, 1) << poll.out << poll.err;
    const Tables tables = ParseTables(poll.out, false);
    // The simulator answers element 9001 with a CRC one off.
    EXPECT_EQ(StatusOf(tables, "pass 1", "4x9001"), "读设备错误! (device read error): bad CRC");
    EXPECT_EQ(ValueOf(tables, "pass 1", "4x2"), "1001");
}

TEST_F(ToolOnSimulator, WriteThenPollReadsItBack) {
    const Outcome write = RunTool({"write", "--port", Device(), "--station", "2", "--timeout", "300", "4x20=-5",
                                   "4x30:long=70000", "0x5=1", "4x40:bcd=4321"});
    ASSERT_EQ(write.exitCode, 0) << write.out << write.err;
    EXPECT_NE(write.out.find("write 4x30:long (long) = 70000: OK, 1 request"), std::string::npos) << write.out;

    const Outcome poll = RunTool({"poll", "--port", Device(), "--station", "2", "--timeout", "300", "4x20", "4x30:long",
                                  "0x5", "4x40:bcd", "4x40:word"});
    ASSERT_EQ(poll.exitCode, 0) << poll.out << poll.err;
    const Tables tables = ParseTables(poll.out, false);
    EXPECT_EQ(ValueOf(tables, "pass 1", "4x20"), "-5");
    EXPECT_EQ(ValueOf(tables, "pass 1", "4x30:long"), "70000");
    EXPECT_EQ(ValueOf(tables, "pass 1", "0x5"), "1");
    EXPECT_EQ(ValueOf(tables, "pass 1", "4x40:bcd"), "4321");
    EXPECT_EQ(ValueOf(tables, "pass 1", "4x40:word"), "17185"); // 0x4321
}

TEST_F(ToolOnSimulator, WriteToASilentStationShowsTheRepeats) {
    const Outcome write = RunTool({"write", "--port", Device(), "--station", "247", "--timeout", "50", "4x1=1"});
    // Three attempts, none confirmed: the driver reports the write as failed.
    EXPECT_EQ(write.exitCode, 1) << write.err;
    EXPECT_NE(write.out.find("写设备错误! (device write error), 3 requests (repeated"), std::string::npos) << write.out;
}

TEST_F(ToolOnSimulator, ZAsciiWriteAndRead) {
    const Outcome write = RunTool({"write", "--protocol", "zascii", "--station", "5", "--port", Device(), "--timeout",
                                   "300", "WPARA7=42", "MODE=1", "WPARA8:float=-3.9"});
    ASSERT_EQ(write.exitCode, 0) << write.out << write.err;
    const Outcome poll = RunTool({"poll", "--protocol", "zascii", "--station", "5", "--port", Device(), "--timeout",
                                  "300", "--trace", "RPARA7", "WPARA8:float", "RPARA12:float"});
    ASSERT_EQ(poll.exitCode, 0) << poll.out << poll.err;
    EXPECT_EQ(poll.out.find("priming"), std::string::npos);
    const Tables tables = ParseTables(poll.out, false);
    EXPECT_EQ(ValueOf(tables, "pass 1", "RPARA7"), "42");
    EXPECT_EQ(ValueOf(tables, "pass 1", "WPARA8:float"), "-3"); // written truncated, in STX framing
    EXPECT_EQ(ValueOf(tables, "pass 1", "RPARA12:float"), "30");
    EXPECT_NE(poll.err.find("TX 3A 30 30 35 52 57 30 30 30 30 37 2C 31 0D 0A"), std::string::npos) << poll.err;
    EXPECT_NE(poll.err.find("\":005RS00007,42<CR><LF>"), std::string::npos) << poll.err;
}

TEST_F(ToolOnSimulator, DriverRefusesTagsAndStationsAsUsageErrors) {
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"4x0"}, "tag '4x0': 不支持该寄存器! (register not supported)"},
        {{"3x1:bit"}, "tag '3x1:bit': 错误的数据类型! (wrong data type)"},
        {{"--station", "255", "4x1"}, "station '255': 错误的设备地址! (wrong device address)"},
        {{"--protocol", "zascii", "--station", "0", "RPARA1"}, "station '0': 错误的设备地址! (wrong device address)"},
        {{"--protocol", "zascii", "RPARA1:bcd"}, "tag 'RPARA1:bcd':"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{"poll", "--port", Device()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome poll = RunTool(args);
        EXPECT_EQ(poll.exitCode, 2) << c.message;
        EXPECT_NE(poll.err.find(c.message), std::string::npos) << poll.err;
    }
}

TEST_F(ToolOnSimulator, PacedLineStillReads) {
    Simulator paced({"--line-rate", "--baud", "1200", "--reply-delay", "30", "--stations", "9"});
    ASSERT_FALSE(paced.Device().empty());
    const Outcome poll = RunTool(
        {"poll", "--port", paced.Device(), "--baud", "1200", "--station", "9", "--timeout", "500", "4x1", "4x12:word"});
    ASSERT_EQ(poll.exitCode, 0) << poll.out << poll.err;
    const Tables tables = ParseTables(poll.out, false);
    EXPECT_EQ(ValueOf(tables, "pass 1", "4x1"), "9000");
    EXPECT_EQ(ValueOf(tables, "pass 1", "4x12:word"), "9011");
}

TEST_F(ToolOnSimulator, EndlessPollStopsOnInterrupt) {
    std::vector<std::string> args{VELTRAMOR_TOOL_PATH, "poll", "--port", Device(), "--count", "0",
                                  "--interval",        "20",   "4x1"};
    char outName[] = "/tmp/veltramor-poll-XXXXXX";
    const int outFd = ::mkstemp(outName);
    ASSERT_GE(outFd, 0);
    std::vector<char *> argv = Argv(args);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(outFd, 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // Interrupted once it has shown two passes.
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (out.find("pass 2") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::lseek(outFd, 0, SEEK_SET);
        out = ReadAll(outFd);
    }
    ::kill(child, SIGINT);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::lseek(outFd, 0, SEEK_SET);
    out = ReadAll(outFd);
    ::close(outFd);
    ::unlink(outName);
    ASSERT_TRUE(WIFEXITED(status)) << "the interrupt killed the poll instead of ending it";
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_NE(out.find("statistics: "), std::string::npos) << out;
    const Tables tables = ParseTables(out, false);
    EXPECT_GE(tables.size(), 2u) << out;
    EXPECT_EQ(ValueOf(tables, "pass 2", "4x1"), "1000");
}

TEST(ToolUsage, BadCommandLinesExitTwoWithUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frob"},
        {"poll", "4x1"},
        {"poll", "--port", "/dev/null", "--baud", "1234", "4x1"},
        {"poll", "--port", "/dev/null", "--parity", "x", "4x1"},
        {"write", "--port", "/dev/null", "4x1"},
        {"simulate", "--stations", "300"},
    };
    for (const auto &args : cases) {
        const Outcome outcome = RunTool(args);
        EXPECT_EQ(outcome.exitCode, 2) << (args.empty() ? "" : args[0]);
        EXPECT_NE(outcome.err.find("usage: veltramor"), std::string::npos) << outcome.err;
        EXPECT_TRUE(outcome.out.empty()) << outcome.out;
    }
    const Outcome help = RunTool({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: veltramor"), std::string::npos);
}

TEST(ToolUsage, MissingPortExitsOneNamingIt) {
    const Outcome missing = RunTool({"poll", "--port", "/dev/veltramor-no-such-port", "4x1"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("cannot open port /dev/veltramor-no-such-port: No such file or directory"),
              std::string::npos)
        << missing.err;
    const Outcome notSerial = RunTool({"write", "--port", "/dev/null", "4x1=1"});
    EXPECT_EQ(notSerial.exitCode, 1);
    EXPECT_NE(notSerial.err.find("/dev/null is not a serial device"), std::string::npos) << notSerial.err;
}

} // namespace
