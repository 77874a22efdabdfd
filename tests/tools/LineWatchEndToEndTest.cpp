// Finding out what is on a line, as a user runs it. sniff: a tap copies both
// directions of a line (the tool polling and writing as master, `veltramor
// simulate` as the devices) to a third pseudo-terminal that sniff listens on;
// what sniff pairs and decodes must be what the master polled. scan: a sweep
// of rates and parities against a simulator that answers only at its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef VELTRAMOR_TOOL_PATH
#error "VELTRAMOR_TOOL_PATH names the tool under test"
#endif

namespace {

using Clock = std::chrono::steady_clock;

// A new pseudo-terminal in raw mode: the test holds the master end.
struct Pty {
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return;
        termios raw{};
        ::tcgetattr(master, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(master, TCSANOW, &raw);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        slave = ::ptsname(master);
        // Held open so that the master sees no hang-up before the tool opens it.
        held = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    }
    ~Pty() {
        if (held >= 0)
            ::close(held);
        if (master >= 0)
            ::close(master);
    }
    int master = -1;
    int held = -1;
    std::string slave;
};

void WriteAll(int fd, const char *data, size_t size) {
    size_t done = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (done < size && Clock::now() < deadline) {
        const ssize_t count = ::write(fd, data + done, size - done);
        if (count > 0)
            done += static_cast<size_t>(count);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Relays between the master's line and the devices' line and copies every
// byte, in the order it passed, to the monitor's line.
class Tap {
public:
    Tap(int masterSide, int deviceSide, int monitor)
        : masterSide(masterSide), deviceSide(deviceSide), monitor(monitor) {
        relay = std::thread([this] { Run(); });
    }
    ~Tap() {
        stop = true;
        relay.join();
    }

private:
    void Run() {
        char buffer[512];
        while (!stop) {
            pollfd waits[2] = {{masterSide, POLLIN, 0}, {deviceSide, POLLIN, 0}};
            if (::poll(waits, 2, 10) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if ((waits[i].revents & POLLIN) == 0)
                    continue;
                const ssize_t count = ::read(waits[i].fd, buffer, sizeof buffer);
                if (count <= 0)
                    continue;
                WriteAll(i == 0 ? deviceSide : masterSide, buffer, static_cast<size_t>(count));
                WriteAll(monitor, buffer, static_cast<size_t>(count));
            }
            if ((waits[0].revents | waits[1].revents) & POLLHUP)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    int masterSide;
    int deviceSide;
    int monitor;
    std::atomic<bool> stop{false};
    std::thread relay;
};

// The tool run in the background with its output in files.
class Background {
public:
    explicit Background(std::vector<std::string> args) {
        args.insert(args.begin(), VELTRAMOR_TOOL_PATH);
        outName = Temporary("out");
        errName = Temporary("err");
        std::vector<char *> argv;
        for (std::string &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        child = ::fork();
        if (child == 0) {
            const int out = ::open(outName.c_str(), O_WRONLY | O_TRUNC);
            const int err = ::open(errName.c_str(), O_WRONLY | O_TRUNC);
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Background() {
        if (child > 0 && exitCode == -2) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        ::unlink(outName.c_str());
        ::unlink(errName.c_str());
    }

    // Its exit code once it ended by itself (killed after `seconds`).
    int Wait(int seconds = 60) {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        int status = 0;
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return exitCode;
    }
    void Signal(int number) const { ::kill(child, number); }

    std::string Out() const { return Slurp(outName); }
    std::string Err() const { return Slurp(errName); }

    // Waits until its standard error or output holds `text`.
    bool Shows(const std::string &text, int ms) const {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < deadline) {
            if (Err().find(text) != std::string::npos || Out().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    static std::string Temporary(const char *what) {
        std::string name = std::string("/tmp/veltramor-sniff-") + what + "-XXXXXX";
        const int fd = ::mkstemp(name.data());
        if (fd >= 0)
            ::close(fd);
        return name;
    }
    static std::string Slurp(const std::string &name) {
        std::ifstream in(name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    pid_t child = -1;
    int exitCode = -2;
    std::string outName;
    std::string errName;
};

// `veltramor simulate` on its own pseudo-terminal, opened by the tap as a
// master would open it.
class SimulatedDevices {
public:
    SimulatedDevices() : process({"simulate", "--duration", "60000"}) {
        if (!process.Shows("device: ", 10000))
            return;
        const std::string out = process.Out();
        const size_t at = out.find("device: ") + 8;
        const std::string path = out.substr(at, out.find('\n', at) - at);
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) {
            termios raw{};
            ::tcgetattr(fd, &raw);
            ::cfmakeraw(&raw);
            ::tcsetattr(fd, TCSANOW, &raw);
        }
    }
    ~SimulatedDevices() {
        if (fd >= 0)
            ::close(fd);
        process.Signal(SIGTERM);
        process.Wait(10);
    }
    int Fd() const { return fd; }

private:
    Background process;
    int fd = -1;
};

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::string Field(const std::string &jsonLine, const std::string &name) {
    const std::regex pattern("\"" + name + "\":(\"([^\"]*)\"|([^,}]*))");
    std::smatch match;
    if (!std::regex_search(jsonLine, match, pattern))
        return "(none)";
    return match[2].matched ? match[2].str() : match[3].str();
}

class SniffOnATap : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(masterLine.master, 0);
        ASSERT_GE(monitorLine.master, 0);
        ASSERT_GE(devices.Fd(), 0) << "the simulator's line did not open";
        tap = std::make_unique<Tap>(masterLine.master, devices.Fd(), monitorLine.master);
    }

    Pty masterLine;  // the master (the tool polling) opens its slave
    Pty monitorLine; // sniff opens its slave
    SimulatedDevices devices;
    std::unique_ptr<Tap> tap;
};

TEST_F(SniffOnATap, PairsAndDecodesWhatTheMasterPolled) {
    // A capture file of this run's own, so that runs side by side keep apart.
    const std::string capture = "/tmp/veltramor-sniff-test-" + std::to_string(::getpid()) + ".pcap";
    Background sniff({"sniff", "-p", monitorLine.slave, "-f", "json", "--duration", "8000", "--pcap", capture});
    ASSERT_TRUE(sniff.Shows("listening on", 5000)) << sniff.Err();

    // Station 1 answers, 4x9203 draws exception 02, station 3 is not there.
    // The driver learns 4x9203 as a hole; it asks for it again 1 ms later,
    // so in the second pass too.
    Background poll({"poll", "-p", masterLine.slave, "-a", "1,3", "-t", "300", "-c", "2", "-i", "100", "-f", "json",
                     "--hole-retry-ms", "1", "4x1-4x3", "4x9203", "3x1"});
    ASSERT_EQ(poll.Wait(), 1) << poll.Err(); // station 3's reads fail
    Background write({"write", "-p", masterLine.slave, "4x20=-5"});
    ASSERT_EQ(write.Wait(), 0) << write.Err();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sniff.Signal(SIGINT);
    EXPECT_EQ(sniff.Wait(), 130) << sniff.Err();

    // What the master read, from its own records.
    std::map<std::string, std::string> polled; // "4x1" -> value of the last pass
    for (const std::string &line : Lines(poll.Out())) {
        if (Field(line, "station") == "1" && Field(line, "status") == "ok")
            polled[Field(line, "tag")] = Field(line, "value");
    }
    ASSERT_EQ(polled.size(), 4u) << poll.Out();

    size_t requests = 0;
    size_t noReplies = 0;
    std::vector<std::string> details;
    for (const std::string &line : Lines(sniff.Out())) {
        const std::string dir = Field(line, "dir");
        if (dir == "request")
            ++requests;
        if (dir == "none") {
            ++noReplies;
            EXPECT_EQ(Field(line, "station"), "3") << line;
        }
        if (dir == "reply") {
            EXPECT_EQ(Field(line, "check"), "CRC ok") << line;
            EXPECT_NE(Field(line, "turn_round_ms"), "null") << line;
            EXPECT_GE(std::stod(Field(line, "turn_round_ms")), 0.0) << line;
            details.push_back(Field(line, "detail"));
        }
        EXPECT_NE(dir, "noise") << line;
    }
    const std::string block = "4x1-4x3 = " + polled["4x1"] + " " + polled["4x2"] + " " + polled["4x3"];
    EXPECT_EQ(std::count(details.begin(), details.end(), block), 2) << sniff.Out();
    EXPECT_EQ(std::count(details.begin(), details.end(), "3x1 = " + polled["3x1"]), 2) << sniff.Out();
    EXPECT_EQ(std::count(details.begin(), details.end(), "4x9203: exception 02 (illegal data address)"), 2)
        << sniff.Out();
    EXPECT_EQ(std::count(details.begin(), details.end(), "4x20 = -5 written"), 1) << sniff.Out();
    // Two passes of three blocks at station 1 and two (retried) at 3, and the write.
    EXPECT_GE(requests, 2u * 3 + 2 * 2 + 1);
    EXPECT_EQ(noReplies, requests - details.size());

    // The summary on Ctrl-C, on standard error with JSON records.
    const std::string summary = sniff.Err();
    EXPECT_NE(summary.find("station 1: " + std::to_string(details.size()) + " requests, " +
                           std::to_string(details.size()) + " replies, 2 exceptions, 0 no reply"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("station 3: " + std::to_string(noReplies) + " requests, 0 replies, 0 exceptions, " +
                           std::to_string(noReplies) + " no reply"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find(" 4x1=" + polled["4x1"] + " 4x2=" + polled["4x2"]), std::string::npos) << summary;
    EXPECT_NE(summary.find(" 4x20=-5"), std::string::npos) << summary;
    EXPECT_NE(summary.find("turn-round min/median/max "), std::string::npos) << summary;

    // The capture file: the pcap header with link type 147, then one packet per frame.
    std::ifstream pcap(capture, std::ios::binary);
    std::vector<unsigned char> file((std::istreambuf_iterator<char>(pcap)), std::istreambuf_iterator<char>());
    ::unlink(capture.c_str());
    ASSERT_GE(file.size(), 24u);
    EXPECT_EQ(file[0], 0xD4);
    EXPECT_EQ(file[20], 147);
    size_t packets = 0;
    for (size_t at = 24; at + 16 <= file.size(); ++packets)
        at += 16 + (file[at + 8] | (file[at + 9] << 8));
    EXPECT_EQ(packets, requests + details.size());
}

// Z-ASCII: the driver's frames and the instrument's answers, cut at their
// terminators and checksums and paired by station.
TEST_F(SniffOnATap, ZAsciiReadsAndWritesArePairedAndDecoded) {
    Background sniff({"sniff", "-p", monitorLine.slave, "-P", "zascii", "-f", "json", "--duration", "8000"});
    ASSERT_TRUE(sniff.Shows("listening on", 5000)) << sniff.Err();
    Background write({"write", "-p", masterLine.slave, "-P", "zascii", "-a", "5", "WPARA7:float=345"});
    ASSERT_EQ(write.Wait(), 0) << write.Err();
    Background poll({"poll", "-p", masterLine.slave, "-P", "zascii", "-a", "5", "-f", "json", "WPARA7", "RPARA12"});
    ASSERT_EQ(poll.Wait(), 0) << poll.Err();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sniff.Signal(SIGINT);
    EXPECT_EQ(sniff.Wait(), 130) << sniff.Err();

    std::map<std::string, std::string> polled;
    for (const std::string &line : Lines(poll.Out()))
        polled[Field(line, "tag")] = Field(line, "value");
    std::vector<std::string> replies;
    for (const std::string &line : Lines(sniff.Out())) {
        EXPECT_NE(Field(line, "dir"), "noise") << line;
        EXPECT_NE(Field(line, "dir"), "none") << line;
        if (Field(line, "dir") == "reply")
            replies.push_back(Field(line, "detail") + " [" + Field(line, "check") + "]");
    }
    // The values as the instrument wrote them ("30.0"), which the driver read as numbers.
    ASSERT_EQ(replies.size(), 3u) << sniff.Out();
    EXPECT_EQ(replies[0], "WPARA7 = 345 acknowledged [checksum ok]");
    EXPECT_EQ(replies[1], "WPARA7 = " + polled["WPARA7"] + " [checksum ok]");
    const std::string prefix = "RPARA12 = ";
    ASSERT_EQ(replies[2].rfind(prefix, 0), 0u) << replies[2];
    const std::string sent = replies[2].substr(prefix.size(), replies[2].find(' ', prefix.size()) - prefix.size());
    EXPECT_EQ(std::stod(sent), std::stod(polled["RPARA12"])) << replies[2];
    EXPECT_NE(sniff.Err().find("station 5: 3 requests, 3 replies, 0 exceptions, 0 no reply"), std::string::npos)
        << sniff.Err();
    EXPECT_NE(sniff.Err().find("last values: RPARA12=" + sent + " WPARA7=345"), std::string::npos) << sniff.Err();
}

// On a pseudo-terminal every setting passes the bytes unchanged, so the
// search takes its first candidate as soon as frames pass; what follows is
// shown as at a fixed setting. (The search itself is tested on recorded bit
// streams in tools_sniff_tests.)
TEST_F(SniffOnATap, AutoSettingListensAtTheFirstThatFits) {
    Background sniff(
        {"sniff", "-p", monitorLine.slave, "-b", "auto", "--parity", "auto", "-f", "csv", "--duration", "4000"});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Background poll({"poll", "-p", masterLine.slave, "-c", "10", "-i", "200", "4x1"});
    ASSERT_EQ(poll.Wait(), 0) << poll.Err();
    ASSERT_EQ(sniff.Wait(), 0) << sniff.Err();
    EXPECT_NE(sniff.Err().find("trying 9600 even: "), std::string::npos) << sniff.Err();
    EXPECT_NE(sniff.Err().find("line setting found: 9600 even"), std::string::npos) << sniff.Err();
    EXPECT_EQ(sniff.Err().find("trying 9600 none"), std::string::npos) << sniff.Err();
    const std::vector<std::string> rows = Lines(sniff.Out());
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], "time,time_ms,dir,station,function,check,gap_ms,turn_round_ms,detail,bytes");
    EXPECT_GE(std::count_if(rows.begin(), rows.end(),
                            [](const std::string &row) {
                                return row.find(",reply,1,") != std::string::npos &&
                                       row.find(",4x1 = 1000,") != std::string::npos;
                            }),
              2)
        << sniff.Out();
}

TEST(SniffCommandLine, RefusesWhatItCannotDo) {
    Background noPort({"sniff"});
    EXPECT_EQ(noPort.Wait(), 2);
    EXPECT_NE(noPort.Err().find("sniff needs --port DEVICE"), std::string::npos) << noPort.Err();
    Background tag({"sniff", "-p", "/dev/null", "4x1"});
    EXPECT_EQ(tag.Wait(), 2);
    Background notSerial({"sniff", "-p", "/dev/null"});
    EXPECT_EQ(notSerial.Wait(), 1);
    EXPECT_NE(notSerial.Err().find("not a serial device"), std::string::npos) << notSerial.Err();
}

// The simulator answers only a master set to 19200 baud, even parity; the
// sweep must find its stations there and nowhere else.
TEST(ScanSweep, FindsTheStationsAtTheSimulatorsSetting) {
    Background devices({"simulate", "--match-format", "-b", "19200", "--parity", "even", "--stations", "1,7",
                        "--zascii-stations", "none", "--duration", "60000"});
    ASSERT_TRUE(devices.Shows("device: ", 10000));
    const std::string out = devices.Out();
    const size_t at = out.find("device: ") + 8;
    const std::string device = out.substr(at, out.find('\n', at) - at);

    Background sweep({"scan", "-p", device, "-b", "9600,19200", "--parity", "none,even,odd", "--stations", "1,7", "-t",
                      "300", "-f", "csv"});
    ASSERT_EQ(sweep.Wait(), 0) << sweep.Err();
    std::vector<std::string> rows = Lines(sweep.Out());
    ASSERT_EQ(rows.size(), 3u) << sweep.Out();
    EXPECT_EQ(rows[0], "time,station,baud,parity,round_trip_ms,reply");
    for (size_t i = 1; i < rows.size(); ++i) {
        const std::string expected = std::string(i == 1 ? ",1," : ",7,") + "19200,even,";
        EXPECT_NE(rows[i].find(expected), std::string::npos) << rows[i];
        EXPECT_NE(rows[i].find(i == 1 ? "OK, 4x1 = 1000" : "OK, 4x1 = 7000"), std::string::npos) << rows[i];
    }
    EXPECT_NE(sweep.Err().find("2 stations answer: 1 at 19200 even, 7 at 19200 even"), std::string::npos)
        << sweep.Err();
    EXPECT_NE(sweep.Err().find("scan: 9600 none, station 1, 0 of 12 probes"), std::string::npos) << sweep.Err();
    EXPECT_NE(sweep.Err().find(" s left"), std::string::npos) << sweep.Err();

    // At one other setting nothing answers; the default time-out is short.
    Background elsewhere({"scan", "-p", device, "-b", "19200", "--parity", "odd", "--stations", "1,7"});
    EXPECT_EQ(elsewhere.Wait(), 1) << elsewhere.Out();
    EXPECT_NE(elsewhere.Out().find("(time-out 100 ms)"), std::string::npos) << elsewhere.Out();
    EXPECT_NE(elsewhere.Out().find("0 stations answer"), std::string::npos) << elsewhere.Out();
    devices.Signal(SIGTERM);
    devices.Wait(10);
}

} // namespace
