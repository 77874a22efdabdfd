// The tool as a user runs it: the demo, poll and write against `veltramor
// simulate` on a pseudo-terminal, the usage errors and the port errors, with
// the exit codes and the texts a user sees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/serial/PtyPair.h"
#include "tests/tools/Words.h"

#ifndef VELTRAMOR_EXAMPLE_MAP
#error "VELTRAMOR_EXAMPLE_MAP names the example map file shipped with the tool"
#endif
#ifndef VELTRAMOR_TOOL_PATH
#error "VELTRAMOR_TOOL_PATH names the tool under test"
#endif

namespace {

struct Outcome {
    // Stays -1 when the program was ended by a signal or was not started at all. A failed exec
    // shows as 127 instead.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Reads from the current offset until end of file or an error. On a file the caller has to rewind
// first; on a pipe the call blocks until the last writer has closed its end.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t count;
    while ((count = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(count));
    return text;
}

// The pointers lead into the strings of `args`, so the vector must outlive the result and must not
// change after this call. It is taken by non-const reference because exec wants char * and not
// const char *.
std::vector<char *> Argv(std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    // exec finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    return argv;
}

// A pseudo-terminal nobody answers on: the tool opens `Slave()`, the test
// holds the master end and sees the requests.
class SilentLine {
public:
    // On a failure the constructor returns with an empty slave name, which is why the tests assert
    // that Slave() is not empty before they start the tool.
    SilentLine() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return;
        // Raw mode turns off the terminal's own echo and line editing. With echo on, the tool
        // would get its request back as if a device had answered, and the line would not be
        // silent.
        termios raw{};
        ::tcgetattr(master, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(master, TCSANOW, &raw);
        // ptsname returns a pointer to storage that a later call may overwrite, so the name is
        // copied into a string.
        slave = ::ptsname(master);
    }
    ~SilentLine() {
        if (master >= 0)
            ::close(master);
    }
    const std::string &Slave() const { return slave; }
    int Master() const { return master; }

    // Waits up to `ms` for a request's first byte. Until the tool opens
    // the other end the master reports a hang-up, so it looks again.
    bool RequestArrives(int ms) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd wait{master, POLLIN, 0};
            char bytes[64];
            // poll also returns a positive count for a hang-up alone, hence the separate test for
            // POLLIN. The bytes read are thrown away; the arrival is what counts.
            if (::poll(&wait, 1, 10) > 0 && (wait.revents & POLLIN) != 0 && ::read(master, bytes, sizeof bytes) > 0)
                return true;
            // While the other end is closed poll returns at once with the hang-up, so without this
            // pause the loop would spin at full speed until the tool opens the line.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

private:
    int master = -1;
    std::string slave;
};

// Runs a program (found on PATH) to its end (killed after 60 s), collecting
// what it printed.
Outcome RunToolAt(const std::string &program, std::vector<std::string> args) {
    // The program goes in front because argv[0] names it. This has to happen before Argv() takes
    // pointers into the strings.
    args.insert(args.begin(), program);
    char outName[] = "/tmp/veltramor-out-XXXXXX";
    char errName[] = "/tmp/veltramor-err-XXXXXX";
    // Output goes to files rather than pipes: nobody reads while the parent waits below, and a
    // child that filled a pipe would block there until the time limit killed it.
    const int outFd = ::mkstemp(outName);
    const int errFd = ::mkstemp(errName);
    Outcome outcome;
    if (outFd < 0 || errFd < 0)
        return outcome;
    // Built before the fork, since a test may have a second thread running, as EchoingLine does.
    // After a fork in such a process the child may call just async-signal-safe functions, and
    // building a vector allocates memory.
    std::vector<char *> argv = Argv(args);
    // The child ends with _exit when exec fails, so that it neither runs the test program's exit
    // handlers nor flushes a copy of its buffered output. 127 is the shell's code for a command
    // that could not be run.
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // With WNOHANG waitpid returns 0 while the child still runs, so the loop can watch the
    // deadline as well.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child killed at the deadline did not exit by itself, so WIFEXITED is false and the code is
    // -1, which no exit code can equal.
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::lseek(outFd, 0, SEEK_SET);
    ::lseek(errFd, 0, SEEK_SET);
    // The child wrote through the same open file description, so the offset stood at the end of
    // its output. Without the rewinds above both reads would come back empty.
    outcome.out = ReadAll(outFd);
    outcome.err = ReadAll(errFd);
    ::close(outFd);
    ::close(errFd);
    ::unlink(outName);
    ::unlink(errName);
    return outcome;
}

// Runs the tool under test.
Outcome RunTool(std::vector<std::string> args) {
    return RunToolAt(VELTRAMOR_TOOL_PATH, std::move(args));
}

// `veltramor simulate` in the background, for as long as the object lives.
class Simulator {
public:
    explicit Simulator(std::vector<std::string> options) {
        // The caller's options are added behind these fixed words, so a test passes just what
        // differs from a plain simulator.
        std::vector<std::string> args{VELTRAMOR_TOOL_PATH, "simulate", "--duration", "60000"};
        args.insert(args.end(), options.begin(), options.end());
        // If no pipe can be made, child stays -1 and the device stays empty. Tests therefore
        // assert Device() before they use it.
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
        // The parent's copy of the write end is closed by now. If it stayed open, ReadAll() in
        // Stop() would wait for an end of file that could not come.
        output = pipeFds[0];
        // The first line names the device.
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Ends with the device known, after ten seconds, or when the read finds the pipe closed
        // because the simulator has exited. In the last two cases the name is left empty.
        while (device.empty() && std::chrono::steady_clock::now() < deadline) {
            pollfd wait{output, POLLIN, 0};
            if (::poll(&wait, 1, 100) <= 0)
                continue;
            char c;
            // Read one byte at a time so that nothing behind the device line is swallowed. What
            // follows stays in the pipe for Stop() to return.
            if (::read(output, &c, 1) != 1)
                break;
            if (c != '\n') {
                line += c;
                continue;
            }
            // "device: " is 8 characters long, so substr(8) leaves the bare path. A line with
            // another beginning is dropped and the loop goes on.
            if (line.rfind("device: ", 0) == 0)
                device = line.substr(8);
            line.clear();
        }
    }

    ~Simulator() {
        // The test on child matters: with -1, kill would signal every process the user may signal.
        // Stop() may also have run already, and then the process id is reaped and could belong to
        // another process.
        if (child > 0 && !stopped)
            Stop();
        if (output >= 0)
            ::close(output);
    }

    // SIGTERM, then its exit code and the rest of what it printed.
    Outcome Stop() {
        Outcome outcome;
        // Set here so that the destructor does not signal or wait for the same process id a second
        // time.
        stopped = true;
        ::kill(child, SIGTERM);
        int status = 0;
        ::waitpid(child, &status, 0);
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Runs after the child has been reaped, and holds what was printed after the device line.
        // `err` stays empty, because the simulator's stderr is not redirected.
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

// Walks the output line by line: a "pass N" line sets the current table and an indented line adds
// a row to it. An entry is made when its first row is stored, so the size of the result is the
// number of passes that showed at least one row.
Tables ParseTables(const std::string &text, bool withStation) {
    Tables tables;
    std::istringstream in(text);
    std::string line;
    std::string pass;
    while (std::getline(in, line)) {
        // Just the first two words form the key, so further text on the heading line does not
        // matter.
        if (line.rfind("pass ", 0) == 0) {
            pass = Words(line).at(0) + " " + Words(line).at(1);
            continue;
        }
        // Rows start with two spaces. Other lines, such as notes and statistics, are skipped, and
        // so is whatever comes before the first pass.
        if (pass.empty() || line.rfind("  ", 0) != 0)
            continue;
        std::vector<std::string> words = Words(line);
        const size_t keyWords = withStation ? 2 : 1;
        // A row needs its key and three more words: type, value and status. The column titles and
        // the indented line on requests are told apart by their words and left out.
        if (words.size() < keyWords + 3 || words[keyWords] == "type" || words[0] == "requests")
            continue;
        const std::string key = withStation ? words[0] + " " + words[1] : words[0];
        // The key words are cut off, so index 0 is the type, 1 the value and 2 onwards the status.
        // With a map file the first word is the name and the rest starts with the tag, so
        // ValueOf() and StatusOf() do not fit those tables.
        tables[pass][key] = std::vector<std::string>(words.begin() + static_cast<long>(keyWords), words.end());
    }
    return tables;
}

// Gives a readable text instead of throwing when the pass or the row is missing, so a failed
// comparison says which one was not there. A "-" comes from the tool itself and means that no
// value was read.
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
    // The status was split at its spaces, so it is joined again with single ones. Padding between
    // columns is lost, and expected texts are written with one space.
    std::string status;
    for (size_t i = 2; i < row->second.size(); ++i)
        status += (i > 2 ? " " : "") + row->second[i];
    return status;
}

// The demo brings its own simulator, so no port is given. It exits 0 although pass 1 and station 3
// show read errors, because those are part of what it demonstrates.
TEST(ToolDemo, ShowsTheSimulatorsValuesAndTheWrites) {
    const Outcome demo = RunTool({"demo"});
    ASSERT_EQ(demo.exitCode, 0) << demo.err;
    const Tables tables = ParseTables(demo.out, true);
    // Asserted with the whole output as message, since the lookups below mean little if a pass is
    // missing.
    ASSERT_EQ(tables.size(), 3u) << demo.out;

    // Pass 1: the Modbus driver only learns its tags and has no value to
    // show yet; Z-ASCII reads at once.
    EXPECT_EQ(ValueOf(tables, "pass 1", "1 4x1"), "-");
    EXPECT_EQ(StatusOf(tables, "pass 1", "1 4x1"), "读设备错误! (device read error)");
    EXPECT_EQ(ValueOf(tables, "pass 1", "5 RPARA12:float"), "30");

    // Holding registers count up from station * 1000, so element 10 of station 2 is 2009. For
    // "4x10,5", a block of five, the row shows its first element. COMMERROR is kept for each
    // station: 1 for station 3, whose read fails, and 0 for station 1, which answers.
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
    // Pass 2 showed 0 for this coil, and 1000, 21.5, 2000 and 17.5 for the registers and WPARA7
    // checked around it, so a write that got lost cannot pass for one that worked.
    EXPECT_EQ(ValueOf(tables, "pass 3", "1 0x2"), "1");
    EXPECT_EQ(ValueOf(tables, "pass 3", "1 4x101:float"), "2.5");
    EXPECT_EQ(ValueOf(tables, "pass 3", "2 4x1"), "-7");
    EXPECT_EQ(ValueOf(tables, "pass 3", "5 WPARA7:float"), "345");
    EXPECT_EQ(ValueOf(tables, "pass 3", "5 RPARA20"), "-12");
    EXPECT_NE(demo.out.find("requests sent:"), std::string::npos);
    // The line is named as the user sees it: the pseudo-terminal, not COM1.
    EXPECT_NE(demo.out.find("Both drivers share the line /dev/pts/"), std::string::npos) << demo.out;
    EXPECT_EQ(demo.out.find("COM1"), std::string::npos) << demo.out;
}

// A line that hears its own requests (a two-wire adapter) and has no
// device on it: every probe comes back byte for byte. scan says which option
// the line needs.
class EchoingLine {
public:
    EchoingLine() {
        // The thread starts in the constructor's body, when the pseudo-terminal and the stop flag
        // already exist. It looks at the flag at least every 10 ms or so, as long as the line is
        // quiet.
        thread = std::thread([this] {
            while (!stop) {
                pollfd wait{pty.master, POLLIN, 0};
                if (::poll(&wait, 1, 10) <= 0)
                    continue;
                unsigned char bytes[256];
                const ssize_t got = ::read(pty.master, bytes, sizeof bytes);
                if (got > 0)
                    WriteAll(pty.master, bytes, static_cast<size_t>(got));
            }
        });
    }
    // The thread has to be joined before the members go: it uses the pseudo-terminal, and
    // destroying a std::thread that is still joinable ends the program.
    ~EchoingLine() {
        stop = true;
        thread.join();
    }
    const std::string &Device() const { return pty.path; }

private:
    // Declared before the thread, and so built before it and destroyed after it.
    PtyPair pty;
    std::atomic<bool> stop{false};
    std::thread thread;
};

TEST(ToolScan, SaysWhenTheLineEchoes) {
    EchoingLine line;
    const Outcome scan = RunTool({"scan", "-p", line.Device(), "-t", "100", "--stations", "1-3"});
    // Exit code 1, because an echo is not an answer and no station was found.
    EXPECT_EQ(scan.exitCode, 1) << scan.out << scan.err;
    EXPECT_NE(scan.out.find("0 stations answer"), std::string::npos) << scan.out;
    // The number is that of the stations asked, 1 to 3, as each probe came back. The text has to
    // name the setting for the options file, and the next check looks for the flag.
    EXPECT_NE(scan.out.find("the line echoes each request (3 probes came back byte for byte): set Echo=on"),
              std::string::npos)
        << scan.out;
    EXPECT_NE(scan.out.find("--echo"), std::string::npos);

    // With the option the echo is read back as such, and nothing else comes.
    const Outcome echoed = RunTool({"scan", "-p", line.Device(), "-t", "100", "--stations", "1-3", "--echo"});
    EXPECT_EQ(echoed.exitCode, 1) << echoed.out << echoed.err;
    EXPECT_EQ(echoed.out.find("echoes"), std::string::npos) << echoed.out;
}

TEST(ToolDemo, TraceShowsTheFrames) {
    const Outcome demo = RunTool({"demo", "--trace", "--passes", "3"});
    ASSERT_EQ(demo.exitCode, 0) << demo.err;
    // The module's frame trace of the port: each request, each piece of a
    // reply, the outcome.
    EXPECT_NE(demo.err.find(" COM1 TX 01 "), std::string::npos) << demo.err;
    // 01 is the station, the first byte of a Modbus RTU frame in either direction. The trace goes
    // to stderr and names the port COM1, the name the demo's stdout must not show.
    EXPECT_NE(demo.err.find(" COM1 RX 01 "), std::string::npos);
    EXPECT_NE(demo.err.find(" COM1 OK\n"), std::string::npos);
    // Z-ASCII frames also appear as text, with the control characters spelled out.
    EXPECT_NE(demo.err.find("\":005RW00012,1<CR><LF>A5\""), std::string::npos);
}

class ToolOnSimulator : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One simulator serves the whole suite, and what a test writes stays for the tests after
        // it. The tests therefore write to elements that the others do not expect in their
        // starting pattern, and those that need a fresh or differently set up device start their
        // own.
        simulator = new Simulator({});
        ASSERT_FALSE(simulator->Device().empty()) << "simulate printed no device";
    }
    static void TearDownTestSuite() {
        // Stopped by hand rather than by the destructor, so that the exit code after SIGTERM and
        // the closing summary can be checked. The delete that follows then finds it stopped and
        // just closes the pipe.
        const Outcome stopped = simulator->Stop();
        EXPECT_EQ(stopped.exitCode, 0);
        EXPECT_NE(stopped.out.find("answered "), std::string::npos) << stopped.out;
        delete simulator;
        simulator = nullptr;
    }
    static const std::string &Device() { return simulator->Device(); }
    static Simulator *simulator;
};

// Null until SetUpTestSuite has run; Device() must not be called before that.
Simulator *ToolOnSimulator::simulator = nullptr;

TEST_F(ToolOnSimulator, PollReadsThePattern) {
    const Outcome poll = RunTool({"poll", "--port", Device(), "--timeout", "300", "--count", "2", "--interval", "10",
                                  "4x1", "4x101:float", "0x1", "3x105:bcd", "COMMERROR"});
    ASSERT_EQ(poll.exitCode, 0) << poll.out << poll.err;
    // The Modbus driver needs one pass to learn its tags. poll makes that pass beforehand, so pass
    // 1 below already has values, unlike pass 1 of the demo.
    EXPECT_NE(poll.out.find("priming pass"), std::string::npos);
    const Tables tables = ParseTables(poll.out, false);
    // Two tables for --count 2: the priming pass is not counted as one of them.
    ASSERT_EQ(tables.size(), 2u) << poll.out;
    for (const char *pass : {"pass 1", "pass 2"}) {
        EXPECT_EQ(ValueOf(tables, pass, "4x1"), "1000");
        EXPECT_EQ(ValueOf(tables, pass, "4x101:float"), "21.5");
        EXPECT_EQ(ValueOf(tables, pass, "0x1"), "1");
        EXPECT_EQ(ValueOf(tables, pass, "3x105:bcd"), "99");
        EXPECT_EQ(ValueOf(tables, pass, "COMMERROR"), "0");
    }
}

// One failed read is enough for exit code 1, but it must not spoil the rest: 4x2, in the same
// pass, still shows its value.
TEST_F(ToolOnSimulator, PollReportsAFailedReadAndExitsOne) {
    const Outcome poll = RunTool({"poll", "--port", Device(), "--timeout", "300", "4x9001", "4x2"});
    EXPECT_EQ(poll.exitCode, 1) << poll.out << poll.err;
    const Tables tables = ParseTables(poll.out, false);
    // The simulator answers element 9001 with a CRC one off.
    EXPECT_EQ(StatusOf(tables, "pass 1", "4x9001"), "读设备错误! (device read error): bad CRC");
    EXPECT_EQ(ValueOf(tables, "pass 1", "4x2"), "1001");
    // The whole list is compared, so the failure has to be counted once and under one cause.
    EXPECT_NE(
        poll.out.find("failed (time-out 0, cut reply 0, bad CRC 1, bad checksum 0, exception 0, refused reply 0)"),
        std::string::npos)
        << poll.out;
}

// A device with a gap in its map and a short read limit: poll learns both,
// reads everything else, and lists what it learned.
TEST(ToolOnAHoledSimulator, PollLearnsTheHolesAndTheLimit) {
    // Element 3 is missing and a read may cover at most four registers, so a single request for
    // 4x1 to 4x8 is refused for two reasons. The driver has to split it and work round the gap.
    Simulator holed({"--holes", "4x3", "--max-registers", "4"});
    ASSERT_FALSE(holed.Device().empty());
    const Outcome poll =
        RunTool({"poll", "--port", holed.Device(), "--timeout", "300", "--count", "2", "--interval", "10", "4x1-4x8"});
    // The hole itself stays a failed read, hence exit code 1 although the other seven elements are
    // read.
    EXPECT_EQ(poll.exitCode, 1) << poll.out << poll.err;
    const Tables tables = ParseTables(poll.out, false);
    ASSERT_EQ(tables.size(), 2u) << poll.out;
    for (const char *pass : {"pass 1", "pass 2"}) {
        for (int element = 1; element <= 8; ++element) {
            const std::string tag = "4x" + std::to_string(element);
            // The pattern for station 1 is 999 + element: 4x1 is 1000 and 4x8 is 1007. Both passes
            // must give it, the one that learns as well as the one that uses what was learned.
            if (element == 3)
                EXPECT_EQ(ValueOf(tables, pass, tag), "-") << pass;
            else
                EXPECT_EQ(ValueOf(tables, pass, tag), std::to_string(999 + element)) << pass << " " << tag;
        }
    }
    EXPECT_EQ(StatusOf(tables, "pass 1", "4x3"),
              "读设备错误! (device read error): exception 02 (illegal data address)");
    // The cause is absent in the second pass because the hole is known by then: nothing is sent
    // for it, so there is no exception to quote.
    EXPECT_EQ(StatusOf(tables, "pass 2", "4x3"), "读设备错误! (device read error)") << "no request";
    EXPECT_NE(poll.out.find("statistics: station 1 4x: holes 4x3; at most 4 registers a read"), std::string::npos)
        << poll.out;
    const Outcome stopped = holed.Stop();
    EXPECT_NE(stopped.out.find("holes 4x3; at most 4 registers a read"), std::string::npos) << stopped.out;
}

// The limit of one station only, under the wide planning: the limited station
// teaches it with its refusals, the other keeps its long requests, and every
// value is read.
TEST(ToolOnAHoledSimulator, WidePlanningLearnsTheLimitOfTheLimitedStationOnly) {
    // Both stations hold the full pattern, and the limit of four registers applies to station 2
    // alone.
    Simulator limited({"--stations", "1,2", "--max-registers", "4", "--limited-stations", "2"});
    ASSERT_FALSE(limited.Device().empty());
    const Outcome poll = RunTool({"poll", "--port", limited.Device(), "--timeout", "300", "--reply-end", "frame",
                                  "--planning", "wide", "-a", "1,2", "--count", "2", "--interval", "10", "4x1-4x8"});
    // Exit code 0: the refusals that taught the limit do not count as failed reads, since the
    // values came in with shorter requests.
    EXPECT_EQ(poll.exitCode, 0) << poll.out << poll.err;
    const Tables tables = ParseTables(poll.out, true);
    ASSERT_EQ(tables.size(), 2u) << poll.out;
    for (const char *pass : {"pass 1", "pass 2"})
        for (int element = 1; element <= 8; ++element)
            for (int station : {1, 2}) {
                const std::string tag = std::to_string(station) + " 4x" + std::to_string(element);
                // Station 1 gives 1000 to 1007 and station 2 gives 2000 to 2007, so a value filed
                // under the wrong station would show.
                EXPECT_EQ(ValueOf(tables, pass, tag), std::to_string(station * 1000 + element - 1))
                    << pass << " " << tag;
            }
    EXPECT_NE(poll.out.find("statistics: station 2 4x: at most 4 registers a read"), std::string::npos) << poll.out;
    // Station 1 must not appear in what was learned, or its requests would have been shortened
    // along with those of station 2.
    EXPECT_EQ(poll.out.find("statistics: station 1 4x"), std::string::npos) << poll.out;
    const Outcome stopped = limited.Stop();
    EXPECT_NE(stopped.out.find("at most 4 registers a read at stations 2"), std::string::npos) << stopped.out;
}

TEST_F(ToolOnSimulator, WordOrderSwapsTheRegistersOfAPair) {
    // The simulator's 4x101 holds 21.5 high word first: 0x41AC, 0x0000.
    const Outcome high = RunTool({"poll", "--port", Device(), "--timeout", "300", "4x101:long"});
    ASSERT_EQ(high.exitCode, 0) << high.out << high.err;
    // 0x41AC0000 is 16812 * 65536 = 1101791232.
    EXPECT_EQ(ValueOf(ParseTables(high.out, false), "pass 1", "4x101:long"), "1101791232");
    const Outcome low =
        RunTool({"poll", "--port", Device(), "--timeout", "300", "--word-order", "low-first", "4x101:long"});
    ASSERT_EQ(low.exitCode, 0) << low.out << low.err;
    // With the low word first the same registers make 0x000041AC, which is 16812. Reading them as
    // a long and not as a float keeps both results exact.
    EXPECT_EQ(ValueOf(ParseTables(low.out, false), "pass 1", "4x101:long"), "16812");
}

TEST_F(ToolOnSimulator, WriteThenPollReadsItBack) {
    // Station 2 is written, so the pattern of station 1 that other tests read stays as it is. 4x20
    // has no type and is taken as a short.
    const Outcome write = RunTool({"write", "--port", Device(), "--station", "2", "--timeout", "300", "4x20=-5",
                                   "4x30:long=70000", "0x5=1", "4x40:bcd=4321"});
    ASSERT_EQ(write.exitCode, 0) << write.out << write.err;
    // A long covers two registers, and they go out together in one request.
    EXPECT_NE(write.out.find("write 4x30:long (long) = 70000: OK, 1 request"), std::string::npos) << write.out;

    // 4x40 is read under two types to show what the BCD write left in the register: the digits
    // 4321 as bcd, and the same bits as a plain number as word.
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
    // Nothing answers as station 247, so each attempt waits for its full time-out. 50 ms keeps the
    // repeats short.
    const Outcome write = RunTool({"write", "--port", Device(), "--station", "247", "--timeout", "50", "4x1=1"});
    // Three attempts, none confirmed: the driver reports the write as failed.
    EXPECT_EQ(write.exitCode, 1) << write.err;
    EXPECT_NE(write.out.find("写设备错误! (device write error), 3 requests (repeated"), std::string::npos) << write.out;
}

TEST_F(ToolOnSimulator, ZAsciiWriteAndRead) {
    // WPARA7 is written and RPARA7 is read below: both names reach the same parameter of the
    // simulator, so the 42 comes back under the other name.
    const Outcome write = RunTool({"write", "--protocol", "zascii", "--station", "5", "--port", Device(), "--timeout",
                                   "300", "WPARA7=42", "MODE=1", "WPARA8:float=-3.9"});
    ASSERT_EQ(write.exitCode, 0) << write.out << write.err;
    const Outcome poll = RunTool({"poll", "--protocol", "zascii", "--station", "5", "--port", Device(), "--timeout",
                                  "300", "--trace", "RPARA7", "WPARA8:float", "RPARA12:float"});
    ASSERT_EQ(poll.exitCode, 0) << poll.out << poll.err;
    // Z-ASCII reads at once, so the priming pass that a Modbus poll starts with must not be there.
    EXPECT_EQ(poll.out.find("priming"), std::string::npos);
    const Tables tables = ParseTables(poll.out, false);
    EXPECT_EQ(ValueOf(tables, "pass 1", "RPARA7"), "42");
    EXPECT_EQ(ValueOf(tables, "pass 1", "WPARA8:float"), "-3"); // written truncated, in STX framing
    EXPECT_EQ(ValueOf(tables, "pass 1", "RPARA12:float"), "30");
    // The bytes are the ASCII text :005RW00007,1 with CR and LF: station 5 is asked for parameter
    // 7, the read of RPARA7.
    EXPECT_NE(poll.err.find("TX 3A 30 30 35 52 57 30 30 30 30 37 2C 31 0D 0A"), std::string::npos) << poll.err;
    // The reply, whole or in the pieces in which it came, and its outcome.
    EXPECT_NE(poll.err.find(" COM1 RX 3A 30 30 35 52 53 30 30 30 30 "), std::string::npos) << poll.err;
    EXPECT_NE(poll.err.find("42<CR><LF>DA\"\n"), std::string::npos) << poll.err;
    EXPECT_NE(poll.err.find(" COM1 OK\n"), std::string::npos) << poll.err;
}

// These refusals give exit code 2, as a usage error does, and not the 1 of a failed read. The
// message must name the word as typed and then the driver's own text. Station 0 is refused for
// Z-ASCII, while Modbus takes it for a broadcast write.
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
        // The case's own options come after the port, so its last words are the tags.
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome poll = RunTool(args);
        EXPECT_EQ(poll.exitCode, 2) << c.message;
        EXPECT_NE(poll.err.find(c.message), std::string::npos) << poll.err;
    }
}

TEST_F(ToolOnSimulator, PacedLineStillReads) {
    // This test runs its own simulator on station 9. At 1200 baud and ten bits a byte, one byte
    // takes about 8.3 ms. Even a reply with twelve registers, 29 bytes, needs about 240 ms, and
    // with the 30 ms delay it still fits in the time-out of 500 ms.
    Simulator paced({"--line-rate", "--baud", "1200", "--reply-delay", "30", "--stations", "9"});
    ASSERT_FALSE(paced.Device().empty());
    const Outcome poll = RunTool(
        {"poll", "--port", paced.Device(), "--baud", "1200", "--station", "9", "--timeout", "500", "4x1", "4x12:word"});
    ASSERT_EQ(poll.exitCode, 0) << poll.out << poll.err;
    const Tables tables = ParseTables(poll.out, false);
    EXPECT_EQ(ValueOf(tables, "pass 1", "4x1"), "9000");
    EXPECT_EQ(ValueOf(tables, "pass 1", "4x12:word"), "9011");
}

// The framed exchange over a pseudo-terminal against a simulator that paces
// its replies at the line rate: the same values as the fixed exchange.
TEST_F(ToolOnSimulator, FramedExchangeReadsAndWritesOnAPacedLine) {
    // The simulator serves station 9 in Modbus and station 5 in Z-ASCII on the same line, so both
    // kinds of framed exchange are tried against one pace.
    Simulator paced({"--line-rate", "--baud", "9600", "--stations", "9", "--zascii-stations", "5"});
    ASSERT_FALSE(paced.Device().empty());
    const Outcome write = RunTool({"write", "--port", paced.Device(), "--reply-end", "frame", "--station", "9",
                                   "--timeout", "300", "4x20=-5", "4x30:long=70000", "0x5=1"});
    ASSERT_EQ(write.exitCode, 0) << write.out << write.err;
    // Reads back the three elements written above along with untouched ones, twice and without a
    // pause, so the end of one reply is directly followed by the next request.
    const Outcome poll =
        RunTool({"poll", "--port", paced.Device(), "--reply-end", "frame", "--station", "9", "--timeout", "300",
                 "--count", "2", "--interval", "0", "4x1", "4x12:word", "4x20", "4x30:long", "0x5", "COMMERROR"});
    ASSERT_EQ(poll.exitCode, 0) << poll.out << poll.err;
    const Tables tables = ParseTables(poll.out, false);
    for (const char *pass : {"pass 1", "pass 2"}) {
        EXPECT_EQ(ValueOf(tables, pass, "4x1"), "9000");
        EXPECT_EQ(ValueOf(tables, pass, "4x12:word"), "9011");
        EXPECT_EQ(ValueOf(tables, pass, "4x20"), "-5");
        EXPECT_EQ(ValueOf(tables, pass, "4x30:long"), "70000");
        EXPECT_EQ(ValueOf(tables, pass, "0x5"), "1");
        EXPECT_EQ(ValueOf(tables, pass, "COMMERROR"), "0");
    }
    const Outcome zascii = RunTool({"poll", "--port", paced.Device(), "--reply-end", "frame", "--protocol", "zascii",
                                    "--station", "5", "--timeout", "300", "RPARA12:float", "WPARA7:float"});
    ASSERT_EQ(zascii.exitCode, 0) << zascii.out << zascii.err;
    const Tables instrument = ParseTables(zascii.out, false);
    EXPECT_EQ(ValueOf(instrument, "pass 1", "RPARA12:float"), "30");
    // This is the starting value. It can be expected here because this simulator is not the shared
    // one, where another test writes 42 to parameter 7.
    EXPECT_EQ(ValueOf(instrument, "pass 1", "WPARA7:float"), "17.5");
}

// Planning=wide from the command line: the registers and the pair of one
// station's area come with one request a pass, with the values of the tags
// read alone.
size_t Occurrences(const std::string &text, const std::string &part) {
    size_t count = 0;
    // Searches on from the next character, not from behind the match, so overlapping matches count
    // too. The position grows with each step, which ends the loop.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST_F(ToolOnSimulator, WidePlanningReadsRegistersAndPairsInOneRequest) {
    Simulator paced({"--line-rate", "--baud", "9600", "--stations", "9", "--zascii-stations", "none"});
    ASSERT_FALSE(paced.Device().empty());
    const std::vector<std::string> tags = {"4x1", "4x3:long", "4x12:word"};
    // --trace is needed for the counts below: it puts the frames on stderr, where the requests can
    // be found as hex text.
    std::vector<std::string> wide = {
        "poll", "--port",    paced.Device(), "--reply-end", "frame", "--planning", "wide", "--station",
        "9",    "--timeout", "300",          "--count",     "2",     "--interval", "0",    "--trace"};
    wide.insert(wide.end(), tags.begin(), tags.end());
    const Outcome poll = RunTool(wide);
    // The request starts at address 0 and asks for 0x0C = 12 registers. That covers 4x1 at address
    // 0, the pair 4x3 at 2 and 3, and 4x12 at 11. Two matches are one for each of the two passes.
    ASSERT_EQ(poll.exitCode, 0) << poll.out << poll.err;
    // Station 9, function 3, registers 0 to 11.
    EXPECT_EQ(Occurrences(poll.out + poll.err, "09 03 00 00 00 0C"), 2u) << poll.out << poll.err;
    // Any read of station 9 with function 3 from a low address begins this way, so a second,
    // smaller request would raise the count. A reply does not match: its third byte is the byte
    // count, 0x18 for twelve registers.
    EXPECT_EQ(Occurrences(poll.out + poll.err, "09 03 00 "), 2u) << "one request a pass";
    const Tables tables = ParseTables(poll.out, false);
    for (const char *pass : {"pass 1", "pass 2"}) {
        EXPECT_EQ(ValueOf(tables, pass, "4x1"), "9000");
        // The pair is 4x3 = 9002 as the high word and 4x4 = 9003 as the low word, which makes
        // 589964075.
        EXPECT_EQ(ValueOf(tables, pass, "4x3:long"), std::to_string((9002u << 16) | 9003u));
        EXPECT_EQ(ValueOf(tables, pass, "4x12:word"), "9011");
    }
}

// A device that always answers later than the time-out: every read fails,
// none is answered with the reply to the request before it.
TEST_F(ToolOnSimulator, LateRepliesAreNeverTakenForTheNextBlock) {
    // The reply comes 300 ms after the request, and the tool gives up after 250 ms. It therefore
    // arrives about 50 ms into whatever the tool does next, where it could be mistaken for the
    // answer to the following request.
    Simulator late({"--reply-delay", "300", "--stations", "1", "--zascii-stations", "none"});
    ASSERT_FALSE(late.Device().empty());
    const Outcome poll = RunTool({"poll", "--port", late.Device(), "--timeout", "250", "--count", "3", "--interval",
                                  "0", "4x1", "4x50", "3x1", "COMMERROR"});
    EXPECT_EQ(poll.exitCode, 1) << poll.out << poll.err;
    const Tables tables = ParseTables(poll.out, false);
    for (const char *pass : {"pass 1", "pass 2", "pass 3"}) {
        // The three tags hold different values, but any value here would be wrong: "-" is expected
        // in all three passes.
        for (const char *tag : {"4x1", "4x50", "3x1"}) {
            EXPECT_EQ(ValueOf(tables, pass, tag), "-") << pass << " " << tag << " reads no value:\n" << poll.out;
            EXPECT_NE(StatusOf(tables, pass, tag), "OK") << pass << " " << tag;
        }
        // COMMERROR is the driver's own flag and shows a value although the station's reads fail.
        EXPECT_EQ(ValueOf(tables, pass, "COMMERROR"), "1") << pass;
    }
}

TEST_F(ToolOnSimulator, EndlessPollStopsOnInterrupt) {
    // --count 0 polls until it is interrupted. The test forks the tool itself, because RunTool()
    // returns just when the program has ended.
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
    // Waits for the heading of the second pass. The deadline keeps a tool that prints nothing from
    // hanging the test, and the checks below then fail.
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
    // Had the signal's default action ended the process, WIFEXITED would be false. An ordinary
    // exit shows that the tool caught the signal and finished its output.
    ASSERT_TRUE(WIFEXITED(status)) << "the interrupt killed the poll instead of ending it";
    // 130 is 128 + 2, the shell's convention for a program ended by SIGINT.
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_NE(out.find("statistics: "), std::string::npos) << out;
    const Tables tables = ParseTables(out, false);
    EXPECT_GE(tables.size(), 2u) << out;
    EXPECT_EQ(ValueOf(tables, "pass 2", "4x1"), "1000");
}

TEST(ToolUsage, BadCommandLinesExitTwoWithUsage) {
    // /dev/null exists but is no serial device, and using it as a port gives exit code 1. Code 2
    // for the cases that name it shows that the rest of the command line is judged first.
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
        // The first case has no words at all, so the message must not index into it.
        EXPECT_EQ(outcome.exitCode, 2) << (args.empty() ? "" : args[0]);
        EXPECT_NE(outcome.err.find("usage: veltramor"), std::string::npos) << outcome.err;
        // With an error the usage goes to stderr and stdout stays empty, so a script reading the
        // output gets no help text as data. When --help asks for it, it goes to stdout.
        EXPECT_TRUE(outcome.out.empty()) << outcome.out;
    }
    const Outcome help = RunTool({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: veltramor"), std::string::npos);
}

TEST(ToolUsage, MissingPortExitsOneNamingIt) {
    // The command line is in order here and the port is what fails, so the exit code is 1 and not
    // 2.
    const Outcome missing = RunTool({"poll", "--port", "/dev/veltramor-no-such-port", "4x1"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("cannot open port /dev/veltramor-no-such-port: No such file or directory"),
              std::string::npos)
        << missing.err;
    // /dev/null can be opened, so a successful open is not enough: the tool has to ask whether the
    // device is a serial line.
    const Outcome notSerial = RunTool({"write", "--port", "/dev/null", "4x1=1"});
    EXPECT_EQ(notSerial.exitCode, 1);
    EXPECT_NE(notSerial.err.find("/dev/null is not a serial device"), std::string::npos) << notSerial.err;
}

// The faults users met, as command lines with the exit code and the text
// they must give; "DEV" stands for the simulator's device.
struct CommandCase {
    // Used as the test's name by the generator below, so it must be unique and made of letters,
    // digits or underscores.
    const char *name;
    // A placeholder is replaced when it is the whole argument; "DEV" inside a longer word would
    // stay as it is.
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> outHas; // each part of stdout
    std::vector<std::string> errHas; // each part of stderr
};

// GoogleTest finds this overload because it stands in the same namespace as the type. Without it a
// failed case would be printed as raw bytes.
void PrintTo(const CommandCase &c, std::ostream *os) {
    *os << c.name;
}

std::string Repeated(const std::string &text, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

// The exit codes follow one scheme: 0 for done, 1 when a device or an output file failed, 2 when
// the command line or the map was refused. Texts for stdout include the column padding, so a
// change of column width breaks them. The cases share one simulator, so a value that one case
// writes is there for the cases that run after it.
const CommandCase kCommandCases[] = {
    // --framing keeps a Z-ASCII framing for the whole command: an STX instrument is polled in STX.
    {"ZAsciiStxFraming",
     {"poll", "-p", "DEV", "-P", "zascii", "-a", "5", "--framing", "stx", "--trace", "RPARA12:float", "WPARA7:float"},
     0,
     {"RPARA12:float   float  30 ", "WPARA7:float    float  17.5 "},
     {"\"<STX>005RW00012,1<ETX>91\"", "RX 02 30 30 35 52 53"}},
    {"ZAsciiColonFraming",
     {"write", "-p", "DEV", "-P", "zascii", "-a", "5", "--framing", "colon", "--trace", "WPARA30=3"},
     0,
     {"write WPARA30 (short) = 3: OK, 1 request"},
     {"TX 3A 30 30 35"}},
    {"FramingIsZAsciis", {"poll", "-p", "DEV", "--framing", "stx", "4x1"}, 2, {}, {"--framing is Z-ASCII's"}},
    {"FramingNeedsAName", {"poll", "-p", "DEV", "-P", "zascii", "--framing", "etx", "RPARA1"}, 2, {}, {"colon or stx"}},
    // Register numbers as engineers type them are the tags they mean.
    {"RegisterNumbersReadTheirTags",
     {"poll", "-p", "DEV", "40001", "400002", "30001:word", "00001", "40010,2"},
     0,
     {"  40001           short  1000 ", "  400002          short  1001 ", "  30001:word      word   100 ",
      "  00001           bit    1 ", "  4x10            short  1009 ", "  4x11            short  1010 "},
     {}},
    {"RegisterNumberWrite", {"write", "-p", "DEV", "-a", "2", "400050=77"}, 0, {"write 400050 (short) = 77: OK"}, {}},
    {"RegisterNumberOutOfRange",
     {"poll", "-p", "DEV", "465537"},
     2,
     {},
     {"register number '465537': element 65537 is out of range", "six digits 000001..465536"}},
    {"RegisterNumberTooShort", {"poll", "-p", "DEV", "4001"}, 2, {}, {"register number '4001': too few digits"}},
    // A refused address says what its area takes.
    {"RefusedRegisterSaysTheRange",
     {"poll", "-p", "DEV", "4x1,33"},
     2,
     {},
     {"(register not supported); 4x takes elements 1 to 65536 and a count of 1 to 32"}},
    {"RefusedCoilSaysTheRange",
     {"poll", "-p", "DEV", "0x0"},
     2,
     {},
     {"0x takes elements 1 to 65536 and a count of 1 to 128"}},
    {"RefusedParameterSaysTheRange",
     {"poll", "-p", "DEV", "-P", "zascii", "-a", "5", "RPARA70000"},
     2,
     {},
     {"RPARA takes parameters 0 to 65535"}},
    // The tool's exchange is framed by default; the module's quiet one stays at hand.
    {"QuietExchangeOnRequest",
     {"poll", "-p", "DEV", "--reply-end", "quiet", "-a", "2", "4x1"},
     0,
     {"  4x1             short  2000 "},
     {}},
    // poll --watch into a file: plain passes with a status line each.
    {"WatchIntoAFileIsPlain",
     {"poll", "-p", "DEV", "--watch", "-c", "2", "-i", "10", "4x1"},
     0,
     {"pass 1\n", "pass 2\n", "status: pass 2, 2 requests, 2 replies, 0 failed, 0 reads failed (* changed"},
     {}},
    {"WatchShowsTheTableOnly",
     {"poll", "-p", "DEV", "--watch", "-f", "csv", "4x1"},
     2,
     {},
     {"--watch shows the table"}},
    {"PlotNeedsSvgOrHtml", {"poll", "-p", "DEV", "--plot", "trend.png", "4x1"}, 2, {}, {"ending in .svg or .html"}},
    {"PlotIntoAMissingFolder",
     {"poll", "-p", "DEV", "--plot", "/nonexistent/trend.svg", "4x1"},
     1,
     {},
     {"--plot: cannot write /nonexistent/trend.svg"}},
    // The shipped example map on the simulator's own pattern (4x1 = 1000, 4x2 = 1001).
    {"ExampleMapPollsItsNames",
     {"poll", "-p", "DEV", "--map", "EXAMPLE_MAP", "pump_speed", "running_hours"},
     0,
     {"  pump_speed        4x1:word        word   100           rpm     1000        OK\n", "  running_hours     "},
     {}},
    {"MapNameUnknown",
     {"poll", "-p", "DEV", "--map", "EXAMPLE_MAP", "pump"},
     2,
     {},
     {"'pump' is not a name in the map"}},
    {"MapWriteNeedsValue", {"write", "-p", "DEV", "--map", "EXAMPLE_MAP", "pump_speed"}, 2, {}, {"NAME=VALUE"}},
    {"MapIsNotAFile",
     {"poll", "-p", "DEV", "--map", "/tmp", "pump_speed"},
     2,
     {},
     {"map file /tmp: not a regular file"}},
    // Areas are checked against their access codes as a host checks them.
    {"PollOfWriteOnlyMode", {"poll", "-p", "DEV", "-P", "zascii", "-a", "5", "MODE"}, 2, {}, {"MODE is write-only"}},
    {"WriteOfInputRegister", {"write", "-p", "DEV", "3x1=5"}, 2, {}, {"tag '3x1': 3x is read-only"}},
    {"WriteOfDiscreteInput", {"write", "-p", "DEV", "1x1=1"}, 2, {}, {"tag '1x1': 1x is read-only"}},
    {"WriteOfCommError", {"write", "-p", "DEV", "COMMERROR=1"}, 2, {}, {"COMMERROR is read-only"}},
    {"ModeIsWritable", {"write", "-p", "DEV", "-P", "zascii", "-a", "5", "MODE=0"}, 0, {"MODE (short) = 0: OK"}, {}},
    // The README's Z-ASCII example on a fresh simulator.
    {"ReadmeZAsciiExample",
     {"poll", "--protocol", "zascii", "--station", "5", "--port", "DEV", "--trace", "RPARA12:float", "WPARA7:float"},
     0,
     {"RPARA12:float   float  30 ", "WPARA7:float    float  17.5 "},
     {"\":005RW00012,1<CR><LF>A5\""}},
    // Port options on the command line are checked as the options file's.
    {"BadPortOption", {"poll", "-p", "DEV", "--reply-end", "fast", "4x1"}, 2, {}, {"ReplyEnd takes quiet or frame"}},
    {"BadDemotion", {"poll", "-p", "DEV", "--demotion", "soon", "4x1"}, 2, {}, {"--demotion soon"}},
    {"RtsHoldTooLong",
     {"poll", "-p", "DEV", "--rts-after-send", "2000", "4x1"},
     2,
     {},
     {"--rts-after-send 2000: not milliseconds from 0 to 1000"}},
    {"BadPlanning", {"poll", "-p", "DEV", "--planning", "best", "4x1"}, 2, {}, {"Planning takes fixed or wide"}},
    {"BadReconnect",
     {"poll", "-p", "DEV", "--reconnect", "soon", "4x1"},
     2,
     {},
     {"not milliseconds from 0 to 3600000"}},
    {"BadMaxBlockBits",
     {"poll", "-p", "DEV", "--max-block-bits", "0", "4x1"},
     2,
     {},
     {"not a count of bits from 1 to 2000"}},
    // The whole tag text must be an address.
    {"FractionalElement", {"poll", "-p", "DEV", "4x1.5"}, 2, {}, {"tag '4x1.5': '.5' is not part of a 4x address"}},
    {"LettersAfterElement", {"poll", "-p", "DEV", "4x1abc"}, 2, {}, {"'abc' is not part of a 4x address"}},
    {"NumberAfterCommError", {"poll", "-p", "DEV", "COMMERROR5"}, 2, {}, {"'5' is not part of a COMMERROR address"}},
    {"TwoCounts", {"poll", "-p", "DEV", "4x1,1,2"}, 2, {}, {"',2' is not part of a 4x address"}},
    {"CountThatWraps", {"poll", "-p", "DEV", "4x1,65537"}, 2, {}, {"',65537' is not part of a 4x address"}},
    {"TwoTypes", {"poll", "-p", "DEV", "4x1:short:float"}, 2, {}, {"one type"}},
    {"ZAsciiFraction", {"poll", "-p", "DEV", "-P", "zascii", "-a", "5", "RPARA12.5"}, 2, {}, {"'.5' is not part"}},
    // A write shows what went on the line; values the type cannot hold are refused.
    {"ZAsciiWordAsSent",
     {"write", "-p", "DEV", "-P", "zascii", "-a", "5", "WPARA9:word=40000"},
     0,
     {"write WPARA9:word (word) = -25536 (typed 40000): OK, 1 request"},
     {}},
    {"ZAsciiFloatAsSent",
     {"write", "-p", "DEV", "-P", "zascii", "-a", "5", "--trace", "WPARA8:float=-12.9"},
     0,
     {"write WPARA8:float (float) = -12 (typed -12.9): OK"},
     {"WW00008,-0012<CR><LF>"}},
    {"FloatThatBecomesZero", {"write", "-p", "DEV", "4x1:float=1e-50"}, 2, {}, {"would be sent as 0"}},
    {"ZAsciiShortTooLarge",
     {"write", "-p", "DEV", "-P", "zascii", "-a", "5", "WPARA7=99999"},
     2,
     {},
     {"-32768..32767"}},
    // An exception reply is named, in the message and in the trace.
    // An exception is the device's final answer: the write is sent once.
    {"WriteAnsweredByException",
     {"write", "-p", "DEV", "-t", "200", "--trace", "4x9203:long=1"},
     1,
     {"(device write error), 1 request (the device did not confirm: exception 02 (illegal data address))"},
     {"RX 01 90 02 CD C1\n", " COM1 EXCEPTION exception 02 (illegal data address)\n"}},
    {"ReadAnsweredByException",
     {"poll", "-p", "DEV", "-t", "200", "4x9203:long"},
     1,
     {"(device read error): exception 02 (illegal data address)",
      "statistics: 1 requests sent, 1 replies, 1 failed (time-out 0, cut reply 0, bad CRC 0, bad checksum 0, "
      "exception 1, refused reply 0)"},
     {}},
    // Each failure has one name, in the message, the statistics and the trace.
    {"CutReplyIsNamed",
     {"poll", "-p", "DEV", "-t", "200", "--trace", "4x9101"},
     1,
     {"(device read error): cut reply", "failed (time-out 0, cut reply 1, bad CRC 0,"},
     {" COM1 TX 01 03 23 8C 00 01 4E 65\n", " COM1 FAIL cut reply\n"}},
    {"ZAsciiBadChecksumIsNamed",
     {"poll", "-p", "DEV", "-P", "zascii", "-a", "5", "-t", "200", "--trace", "RPARA9003"},
     1,
     {"(device read error): bad checksum", "bad CRC 0, bad checksum 1, exception 0, refused reply 0)"},
     {" COM1 RX 3A 30 30 35 52 53 ", " COM1 FAIL bad checksum\n"}},
    // A count on a write would write only the first element.
    {"WriteOfABlockIsRefused",
     {"write", "-p", "DEV", "4x1,3=5"},
     2,
     {},
     {"tag '4x1,3': a write sets one element, not a block of 3", "a range such as 4x1-4x3=5"}},
    // A broadcast is answered by no device: once sent it is done.
    {"BroadcastWriteIsDone",
     {"write", "-p", "DEV", "0:4x1=5"},
     0,
     {"write 0:4x1 (short) = 5: OK, sent to all stations, no answer expected\n"},
     {}},
    // A station listed twice, or thousands of times, is polled once.
    {"StationListedTwicePolledOnce", {"poll", "-p", "DEV", "-a", "1,2,1,01,2", "4x1"}, 0, {"requests sent: 2,"}, {}},
    {"StationListedThousandsOfTimes",
     {"poll", "-p", "DEV", "-a", Repeated("2,", 5000) + "1", "4x1"},
     0,
     {"requests sent: 2,", "statistics: 2 reads or writes, 0 failed"},
     {}},
    // An RTU byte has 8 data bits; Z-ASCII keeps 7.
    {"ModbusRefusesSevenDataBits", {"poll", "-p", "DEV", "-d", "7", "4x1"}, 2, {}, {"Modbus RTU needs 8 data bits"}},
    // mbpoll's short options, and -- ending the options.
    {"ShortOptions",
     {"poll", "-p", "DEV", "-a", "2", "-t", "300", "-c", "2", "-i", "10", "-b", "9600", "4x1"},
     0,
     {"pass 2\n", "  4x1             short  2000 "},
     {}},
    {"DoubleDashEndsOptions", {"poll", "-p", "DEV", "--", "--count"}, 2, {}, {"tag '--count': 不支持该寄存器!"}},
    {"OptionsAfterTags", {"poll", "4x2", "-p", "DEV", "-c", "1"}, 0, {"  4x2             short  1001 "}, {}},
    {"PortNeedsValue", {"poll", "-p"}, 2, {}, {"option -p needs a value"}},
    {"Rs485WithoutRts",
     {"poll", "-p", "DEV", "--rs485", "-c", "2", "-i", "10", "4x1"},
     0,
     {"pass 2"},
     {"--rs485: ", "has no modem control lines", "requests go out without direction control"}},
    // Help per command from the one option table, and the version.
    {"PollHelp", {"poll", "--help"}, 0, {"usage: veltramor poll", "-c, --count N", "-i, --interval MS"}, {}},
    {"ScanHelp", {"scan", "-h"}, 0, {"usage: veltramor scan", "--stations LIST"}, {}},
    {"HelpCommand", {"help", "poll"}, 0, {"usage: veltramor poll ", "-i, --interval MS"}, {}},
    {"HelpOfEachCommand", {"help", "simulate"}, 0, {"usage: veltramor simulate ", "--line-rate"}, {}},
    {"Version", {"--version"}, 0, {"veltramor 1."}, {}},
};

class ToolCommandLine : public ::testing::TestWithParam<CommandCase> {
protected:
    static void SetUpTestSuite() {
        // Started once for the whole table. Most cases need a device to name, and a new process
        // for each of them would cost time without testing more.
        simulator = new Simulator({});
        ASSERT_FALSE(simulator->Device().empty());
    }
    static void TearDownTestSuite() {
        // The destructor stops the process. Its exit code is not checked here, as it is for
        // ToolOnSimulator.
        delete simulator;
        simulator = nullptr;
    }
    static Simulator *simulator;
};

Simulator *ToolCommandLine::simulator = nullptr;

TEST_P(ToolCommandLine, ExitCodeAndText) {
    const CommandCase &c = GetParam();
    // Copied because the parameter is const and the placeholders are replaced in place.
    std::vector<std::string> args = c.args;
    for (std::string &arg : args) {
        if (arg == "DEV")
            arg = simulator->Device();
        if (arg == "EXAMPLE_MAP")
            arg = VELTRAMOR_EXAMPLE_MAP;
    }
    const Outcome outcome = RunTool(args);
    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.out << outcome.err;
    // The parts are looked for one by one, in any order and with any text between them, and the
    // message names the part that is missing.
    for (const std::string &part : c.outHas)
        EXPECT_NE(outcome.out.find(part), std::string::npos) << "stdout lacks: " << part << "\n" << outcome.out;
    for (const std::string &part : c.errHas)
        EXPECT_NE(outcome.err.find(part), std::string::npos) << "stderr lacks: " << part << "\n" << outcome.err;
    // The note on missing direction control must come once for a whole run. The case polls two
    // passes, so a note for each request would be found here a second time. That it is there at
    // all was checked by errHas above.
    if (std::find(args.begin(), args.end(), "--rs485") != args.end()) {
        const size_t first = outcome.err.find("--rs485: ");
        EXPECT_EQ(outcome.err.find("--rs485: ", first + 1), std::string::npos) << "said more than once";
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, ToolCommandLine, ::testing::ValuesIn(kCommandCases),
                         [](const ::testing::TestParamInfo<CommandCase> &info) { return info.param.name; });

// The options file named by VELTRAMOR_INI, whatever it is, never stops the
// tool nor its flags. Each case polls the silent station 247 twice: with
// demotion after one failure (from the flags, or from the file) the second
// pass sends nothing. What is wrong with the file is said once, by its path.
struct OptionsFileCase {
    const char *name;
    // A plain function pointer, which the lambdas in the table convert to because they capture
    // nothing. It is called inside the test, when the directory exists, and an empty result means
    // that the file could not be made.
    std::string (*make)(const std::string &directory); // the path VELTRAMOR_INI names
    // Left empty when the file itself has to supply the demotion.
    std::vector<std::string> flags;
    const char *said; // on stderr after "PATH: "; null: nothing said
};

void PrintTo(const OptionsFileCase &c, std::ostream *os) {
    *os << c.name;
}

std::string WrittenFile(const std::string &path, const std::string &text) {
    // The unnamed stream is destroyed at the end of this statement, so the text is on disk before
    // the path is returned. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// One failure demotes the station for 60 s, far longer than the two passes take. It must stand
// before the table below, which copies it while both are being initialised.
const std::vector<std::string> kDemotionFlags{"--demote-after", "1", "--demotion", "60000"};
const char kDemotionSection[] = "[default]\nDemoteAfterFailures=1\nDemotionMs=60000\n";

// Reading these paths carelessly would hang or fail: opening a FIFO without a writer blocks,
// /dev/zero has no end, and /proc/self/mem counts as a regular file but cannot be read at its
// start. FlagsWinOverTheFile has 5 failures in the file against 1 in the flags; two passes reach
// just the 1. ByteOrderMark has no flags, so demotion happens only if the section behind the mark
// was read.
const OptionsFileCase kOptionsFileCases[] = {
    {"Fifo", [](const std::string &d) { return ::mkfifo((d + "/fifo").c_str(), 0600) == 0 ? d + "/fifo" : ""; },
     kDemotionFlags, "the file is not a regular file"},
    {"DevZero", [](const std::string &) { return std::string("/dev/zero"); }, kDemotionFlags,
     "the file is not a regular file"},
    {"Directory", [](const std::string &d) { return d; }, kDemotionFlags, "the file is not a regular file"},
    {"LargerThan64KiB",
     [](const std::string &d) {
         // 70000 characters are more than 65536, so the file is over the limit whatever the
         // section in front adds.
         return WrittenFile(d + "/large.ini", "[COM1]\nDemoteAfterFailures=0\n" + std::string(70000, ';'));
     },
     kDemotionFlags, "the file is larger than 64 KiB"},
    {"ReadFails", [](const std::string &) { return std::string("/proc/self/mem"); }, kDemotionFlags,
     "the file cannot be read"},
    {"FlagsWinOverTheFile",
     [](const std::string &d) { return WrittenFile(d + "/own.ini", "[default]\nDemoteAfterFailures=5\n"); },
     kDemotionFlags, nullptr},
    {"ByteOrderMark",
     [](const std::string &d) { return WrittenFile(d + "/bom.ini", std::string("\xEF\xBB\xBF") + kDemotionSection); },
     {},
     nullptr},
};

class ToolOptionsFile : public ::testing::TestWithParam<OptionsFileCase> {
protected:
    static void SetUpTestSuite() {
        simulator = new Simulator({});
        ASSERT_FALSE(simulator->Device().empty());
    }
    static void TearDownTestSuite() {
        delete simulator;
        simulator = nullptr;
    }
    // Each case gets a fresh directory, so no file of an earlier case can be picked up.
    void SetUp() override {
        char name[] = "/tmp/veltramor-tool-ini-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        directory = name;
    }
    void TearDown() override {
        ::unsetenv("VELTRAMOR_INI");
        // rmdir removes only an empty directory, so a file made by a new case has to be added to
        // this list. For names that a case did not make, unlink fails and nothing else happens.
        // The variable is cleared first, or tools started by later tests would inherit it.
        for (const char *file : {"/fifo", "/large.ini", "/own.ini", "/bom.ini"})
            ::unlink((directory + file).c_str());
        ::rmdir(directory.c_str());
    }
    static Simulator *simulator;
    std::string directory;
};

Simulator *ToolOptionsFile::simulator = nullptr;

TEST_P(ToolOptionsFile, NeverStopsTheToolNorItsFlags) {
    const OptionsFileCase &c = GetParam();
    const std::string path = c.make(directory);
    ASSERT_FALSE(path.empty());
    ::setenv("VELTRAMOR_INI", path.c_str(), 1);
    // The path reaches the tool through the environment that the child inherits, so the variable
    // is set in the test process before this run. Station 247 does not answer, and each of the two
    // passes asks for one tag.
    std::vector<std::string> args{"poll", "-p", simulator->Device(), "-a", "247", "-t", "100", "-c", "2", "-i", "0"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.push_back("4x1");
    const Outcome poll = RunTool(args);
    EXPECT_EQ(poll.exitCode, 1) << "the reads of the silent station fail\n" << poll.out << poll.err;
    // The failure in pass 1 demotes the station and pass 2 sends nothing. Without demotion the
    // count would be 2.
    EXPECT_NE(poll.out.find("statistics: 1 requests sent"), std::string::npos) << "demoted after one\n" << poll.out;
    const size_t said = poll.err.find(path + ": ");
    // For these cases the file is in order, so its path must not be mentioned at all.
    if (c.said == nullptr) {
        EXPECT_EQ(said, std::string::npos) << poll.err;
        return;
    }
    ASSERT_NE(said, std::string::npos) << poll.err;
    // The message has to begin right behind the path; the 2 skips the colon and the space.
    EXPECT_EQ(poll.err.compare(said + path.size() + 2, std::strlen(c.said), c.said), 0) << poll.err;
    // Searches on from behind the first match, so a second mention of the path, for instance one
    // for each pass, would fail.
    EXPECT_EQ(poll.err.find(path + ": ", said + 1), std::string::npos) << "said once\n" << poll.err;
}

INSTANTIATE_TEST_SUITE_P(Files, ToolOptionsFile, ::testing::ValuesIn(kOptionsFileCases),
                         [](const ::testing::TestParamInfo<OptionsFileCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(ToolOnSimulator, FloatsReadBackInShortestForm) {
    // The addresses go up by two because a float takes two registers. 163837.5 and 1234567 have
    // seven digits, one more than the usual six of %g, which would show them as 163838 and
    // 1.23457e+06.
    const Outcome write = RunTool({"write", "-p", Device(), "4x301:float=163837.5", "4x303:float=1234567",
                                   "4x305:float=1e-7", "4x307:float=0.1"});
    ASSERT_EQ(write.exitCode, 0) << write.out << write.err;
    const Outcome poll = RunTool({"poll", "-p", Device(), "4x301:float", "4x303:float", "4x305:float", "4x307:float"});
    ASSERT_EQ(poll.exitCode, 0) << poll.out << poll.err;
    const Tables tables = ParseTables(poll.out, false);
    EXPECT_EQ(ValueOf(tables, "pass 1", "4x301:float"), "163837.5");
    EXPECT_EQ(ValueOf(tables, "pass 1", "4x303:float"), "1234567");
    // Same number as typed, with the exponent written in two digits.
    EXPECT_EQ(ValueOf(tables, "pass 1", "4x305:float"), "1e-07");
    EXPECT_EQ(ValueOf(tables, "pass 1", "4x307:float"), "0.1");
}

TEST_F(ToolOnSimulator, BlockTagShowsEveryValueItRead) {
    // "4x21,20" is element 21 with a count of 20, so it covers 4x21 to 4x40.
    const Outcome poll = RunTool({"poll", "-p", Device(), "--trace", "4x21,20"});
    ASSERT_EQ(poll.exitCode, 0) << poll.out << poll.err;
    const Tables tables = ParseTables(poll.out, false);
    // Each element is labelled by its own address, the first one too.
    EXPECT_EQ(ValueOf(tables, "pass 1", "4x21"), "1020");
    for (int element = 22; element <= 40; ++element)
        EXPECT_EQ(ValueOf(tables, "pass 1", "4x" + std::to_string(element)), std::to_string(999 + element));
    // Twenty rows and no more: the block itself gets no row under its own text.
    EXPECT_EQ(tables.at("pass 1").size(), 20u);
    // One request of 20 registers from address 20.
    EXPECT_NE(poll.err.find("TX 01 03 00 14 00 14 "), std::string::npos) << poll.err;
    EXPECT_NE(poll.out.find("requests sent: 1,"), std::string::npos) << poll.out;
}

TEST_F(ToolOnSimulator, RangesOverSeveralStationsInOnePass) {
    const Outcome poll =
        RunTool({"poll", "-p", Device(), "--station", "1,2", "-c", "2", "-i", "10", "4x1-4x3", "0x1-0x33", "2:3x1"});
    ASSERT_EQ(poll.exitCode, 0) << poll.out << poll.err;
    const Tables tables = ParseTables(poll.out, true);
    for (const char *pass : {"pass 1", "pass 2"}) {
        // Two stations with 3 registers and 33 coils, and one tag that names its own station, make
        // 2 * 36 + 1 = 73 rows.
        EXPECT_EQ(tables.at(pass).size(), 2u * (3 + 33) + 1) << poll.out;
        EXPECT_EQ(ValueOf(tables, pass, "1 4x3"), "1002");
        EXPECT_EQ(ValueOf(tables, pass, "2 4x3"), "2002");
        EXPECT_EQ(ValueOf(tables, pass, "1 0x31"), "1"); // coil 30: 30 % 3 == 0
        // Coil 0x33 has address 32, and 32 % 3 is 2, so it is off.
        EXPECT_EQ(ValueOf(tables, pass, "2 0x33"), "0");
        // A tag with its own station is not repeated for the stations of --station. The key shows
        // the station column first and then the tag as typed, so the 2 appears twice.
        EXPECT_EQ(ValueOf(tables, pass, "2 2:3x1"), "200");
    }
    // The driver plans each area of each station as one block: 5 requests a pass.
    EXPECT_NE(poll.out.find("requests sent: 5,"), std::string::npos) << poll.out;
    // Stations 1 and 2 have one block each for 4x and 0x, and station 2 one more for 3x. That is 5
    // requests a pass and 10 for both.
    EXPECT_NE(poll.out.find("statistics: 10 requests sent, 10 replies, 0 failed"), std::string::npos) << poll.out;
    EXPECT_NE(poll.out.find("statistics: 2 passes, scan time min "), std::string::npos) << poll.out;
}

// Runs python3 on `script` with the file of `text` as its argument; its stdout.
std::string Python(const std::string &script, const std::string &text) {
    // Failures come back as a text in brackets, so the comparison in the test fails and shows the
    // reason.
    char dataName[] = "/tmp/veltramor-data-XXXXXX";
    const int fd = ::mkstemp(dataName);
    if (fd < 0)
        return "(no temporary file)";
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return "(short write)";
    ::close(fd);
    // The script is passed with -c, so the data file is sys.argv[1] in it. RunToolAt() looks
    // python3 up on PATH.
    const Outcome run = RunToolAt("python3", {"-c", script, dataName});
    ::unlink(dataName);
    // A failed assert in the script also ends python3 with an exit code other than 0, and its
    // traceback is then part of the result.
    return run.exitCode == 0 ? run.out : "(python3 failed: " + run.err + ")";
}

TEST_F(ToolOnSimulator, JsonRecordsParseBack) {
    const Outcome poll = RunTool({"poll", "-p", Device(), "--format", "json", "-c", "2", "-i", "10", "4x101:float",
                                  "0x1", "4x9001", "2:4x2:word"});
    EXPECT_EQ(poll.exitCode, 1) << poll.err; // 4x9001 fails
    // The set of keys is compared as a whole, so a field that is added or dropped fails as well.
    // repr tells a number from a string and shows a null as None.
    const std::string script = R"(
import json, sys
for line in open(sys.argv[1]):
    r = json.loads(line)
    assert set(r) == {"time", "pass", "station", "tag", "type", "value", "status", "error"}, r
    assert r["time"].endswith("Z") and "T" in r["time"], r
    print(r["pass"], r["station"], r["tag"], r["type"], repr(r["value"]), r["status"], r["error"] != "")
)";
    // A failed read gives a record too, with null as value and an error text. The tag stays as
    // typed while the station is a field of its own, so "2:4x2:word" comes with station 2.
    EXPECT_EQ(Python(script, poll.out), "1 1 4x101:float float 21.5 ok False\n"
                                        "1 1 0x1 bit 1 ok False\n"
                                        "1 1 4x9001 short None error True\n"
                                        "1 2 2:4x2:word word 2001 ok False\n"
                                        "2 1 4x101:float float 21.5 ok False\n"
                                        "2 1 0x1 bit 1 ok False\n"
                                        "2 1 4x9001 short None error True\n"
                                        "2 2 2:4x2:word word 2001 ok False\n");
    // Notes stay off stdout, which holds only the records.
    EXPECT_NE(poll.err.find("statistics:"), std::string::npos);
}

// A float that is not a number or is infinite has no JSON number: null.
TEST_F(ToolOnSimulator, JsonNonFiniteFloatsAreNull) {
    // The shorts are the upper halves of float bit patterns: 32704 is 0x7FC0, not a number; 32640
    // is 0x7F80, infinity; -128 is 0xFF80, minus infinity. The lower halves are 0, and the high
    // word comes first.
    const Outcome write =
        RunTool({"write", "-p", Device(), "4x501=32704", "4x502=0", "4x503=32640", "4x504=0", "4x505=-128", "4x506=0"});
    ASSERT_EQ(write.exitCode, 0) << write.out << write.err;
    const Outcome poll = RunTool(
        {"poll", "-p", Device(), "--format", "json", "4x501:float", "4x503:float", "4x505:float", "4x101:float"});
    // The reads themselves worked, so the status stays ok and the exit code 0 although three
    // values cannot be written as JSON numbers.
    ASSERT_EQ(poll.exitCode, 0) << poll.err;
    const std::string script = R"(
import json, sys
for line in open(sys.argv[1]):
    r = json.loads(line)
    print(r["tag"], repr(r["value"]), r["status"])
)";
    EXPECT_EQ(Python(script, poll.out), "4x501:float None ok\n"
                                        "4x503:float None ok\n"
                                        "4x505:float None ok\n"
                                        "4x101:float 21.5 ok\n");
}

// Records come in the order of the command line: each tag word on every
// station in turn; a block's elements each under its own address.
TEST_F(ToolOnSimulator, RecordsFollowTheCommandLine) {
    const Outcome poll = RunTool({"poll", "-p", Device(), "-a", "1,2", "--format", "csv", "4x2", "2:3x1,3", "0x1"});
    ASSERT_EQ(poll.exitCode, 0) << poll.err;
    const std::string script = R"(
import csv, sys
for r in csv.DictReader(open(sys.argv[1], newline="")):
    print(r["station"], r["tag"], r["value"])
)";
    // 4x2 and 0x1 appear for stations 1 and 2 in turn. The block with its own station appears for
    // station 2 alone, as three records that keep the station prefix in the tag.
    EXPECT_EQ(Python(script, poll.out), "1 4x2 1001\n"
                                        "2 4x2 2001\n"
                                        "2 2:3x1 200\n"
                                        "2 2:3x2 202\n"
                                        "2 2:3x3 204\n"
                                        "1 0x1 1\n"
                                        "2 0x1 1\n");
}

TEST_F(ToolOnSimulator, CsvRecordsParseBack) {
    const Outcome poll = RunTool({"poll", "-p", Device(), "--format", "csv", "--hex", "4x1", "4x103:long", "4x9001"});
    EXPECT_EQ(poll.exitCode, 1) << poll.err;
    const std::string script = R"(
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1], newline="")))
for r in rows:
    print(r["pass"], r["station"], r["tag"], r["type"], r["value"], r["status"], r["error"])
)";
    // 0x03E8 is 1000 and 0x075BCD15 is 123456789. The failed row has an empty value, which leaves
    // two spaces in a row, and the good rows end in a space because their error is empty.
    EXPECT_EQ(Python(script, poll.out), "1 1 4x1 short 0x03E8 ok \n"
                                        "1 1 4x103:long long 0x075BCD15 ok \n"
                                        "1 1 4x9001 short  error 读设备错误! (device read error): bad CRC\n");
}

// poll --watch with a terminal on stdout redraws the table in place: the
// cursor goes home before each pass, each line is cleared to its end.
TEST_F(ToolOnSimulator, WatchOnATerminalRedrawsInPlace) {
    SilentLine terminal; // the test holds the master end and reads the screen
    ASSERT_FALSE(terminal.Slave().empty());
    std::vector<std::string> args{VELTRAMOR_TOOL_PATH, "poll", "-p", Device(), "--watch", "-c", "3", "-i", "10", "4x1"};
    std::vector<char *> argv = Argv(args);
    const pid_t child = ::fork();
    if (child == 0) {
        // Opened in the child, so that the parent holds no copy of this end and the master sees a
        // hang-up once the tool has gone. Just stdout is the terminal here.
        const int screen = ::open(terminal.Slave().c_str(), O_RDWR | O_NOCTTY);
        ::dup2(screen, 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    std::string shown;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        pollfd wait{terminal.Master(), POLLIN, 0};
        char bytes[4096];
        // Output is taken before the child is looked at, so what it printed last is drained before
        // the loop ends.
        if (::poll(&wait, 1, 20) > 0 && (wait.revents & POLLIN) != 0) {
            const ssize_t count = ::read(terminal.Master(), bytes, sizeof bytes);
            if (count > 0)
                shown.append(bytes, static_cast<size_t>(count));
        } else if (::waitpid(child, &status, WNOHANG) == child || std::chrono::steady_clock::now() > deadline) {
            break;
        }
    }
    ASSERT_TRUE(WIFEXITED(status)) << shown;
    EXPECT_EQ(WEXITSTATUS(status), 0) << shown;
    size_t homes = 0;
    // Counts a cursor-home sequence directly followed by the heading. Three matches for -c 3 mean
    // one redraw a pass and none for the priming pass.
    for (size_t at = shown.find("\x1b[Hpass "); at != std::string::npos; at = shown.find("\x1b[Hpass ", at + 1))
        ++homes;
    EXPECT_EQ(homes, 3u) << shown;
    // ESC [K clears the rest of the line, so nothing of a longer earlier row stays visible behind
    // a shorter one.
    EXPECT_NE(shown.find("  4x1             short  1000          OK\x1b[K"), std::string::npos) << shown;
    EXPECT_NE(shown.find("status: pass 3, 3 requests, 3 replies"), std::string::npos) << shown;
}

// A rate past the host's table reaches the port through the port option
// BaudRate: a simulator that answers only a master at 921600 answers the
// tool at 921600, and not at the table's highest rate.
TEST_F(ToolOnSimulator, RatePastTheHostsTableReachesThePort) {
    Simulator fast({"--baud", "921600", "--match-format", "--stations", "4", "--zascii-stations", "none"});
    ASSERT_FALSE(fast.Device().empty());
    const Outcome poll = RunTool({"poll", "-p", fast.Device(), "-b", "921600", "-a", "4", "-t", "300", "4x1"});
    ASSERT_EQ(poll.exitCode, 0) << poll.out << poll.err;
    EXPECT_EQ(ValueOf(ParseTables(poll.out, false), "pass 1", "4x1"), "4000");
    // The same request at another rate must fail. Without this run, a simulator that answered at
    // any rate would make the first check worthless.
    const Outcome slower = RunTool({"poll", "-p", fast.Device(), "-b", "256000", "-a", "4", "-t", "100", "4x1"});
    EXPECT_EQ(slower.exitCode, 1) << slower.out;
    // The cause has to be a time-out: the simulator stays silent and does not send a damaged
    // reply.
    EXPECT_NE(StatusOf(ParseTables(slower.out, false), "pass 1", "4x1").find("time-out"), std::string::npos)
        << slower.out;
}

// A file the test writes, removed when it goes.
class TextFile {
public:
    explicit TextFile(const std::string &text) {
        char name[] = "/tmp/veltramor-map-XXXXXX";
        const int fd = ::mkstemp(name);
        // Without a file the path stays empty, and the destructor then has nothing to remove.
        if (fd >= 0) {
            path = name;
            ::close(fd);
            // The stream is closed at the end of this statement, so the tool finds the whole text.
            std::ofstream(path) << text;
        }
    }
    ~TextFile() {
        if (!path.empty())
            ::unlink(path.c_str());
    }
    const std::string &Path() const { return path; }

private:
    // The object owns the file behind this path. A copy would remove the same file when it goes,
    // so the tests keep each one as a local constant.
    std::string path;
};

// A map file names the tags in every output, scales them both ways and gives
// the simulator its initial values; a bad row is refused with its line.
TEST_F(ToolOnSimulator, MapFileNamesScalesAndStartsTheSimulator) {
    const TextFile map("name,station,tag,type,scale,offset,unit,value\n"
                       "pump_speed,3,4x1,word,0.1,0,rpm,1200\n"
                       "level,3,4x10,short,0.01,-5,m,2.5\n"
                       "flow,3,4x20,float,,,m3/h,12.5\n"
                       "running,3,0x7,bit,,,,1\n"
                       "total,3,4x30,long,0.001,,m3,41.25\n");
    // --stations names station 1 alone; station 3 answers because the map has rows for it.
    Simulator plant({"--map", map.Path(), "--stations", "1", "--zascii-stations", "none"});
    ASSERT_FALSE(plant.Device().empty());

    // No tags are given, so every row of the map is polled.
    const Outcome table = RunTool({"poll", "-p", plant.Device(), "-t", "300", "--map", map.Path()});
    ASSERT_EQ(table.exitCode, 0) << table.out << table.err;
    const struct {
        const char *name;
        const char *row; // tag, type, value, unit, raw, status
    } rows[] = {
        {"pump_speed", "4x1:word word 1200 rpm 12000 OK"}, {"level", "4x10:short short 2.5 m 750 OK"},
        {"flow", "4x20:float float 12.5 m3/h 12.5 OK"},    {"running", "0x7:bit bit 1 - 1 OK"},
        {"total", "4x30:long long 41.25 m3 41250 OK"},
    };
    const Tables tables = ParseTables(table.out, false);
    for (const auto &row : rows) {
        const auto found = tables.at("pass 1").find(row.name);
        ASSERT_NE(found, tables.at("pass 1").end()) << row.name << "\n" << table.out;
        // With a map the words behind the name are joined and compared as a whole, because the
        // columns differ from those that ValueOf() expects. A missing unit shows as "-", as for
        // running.
        std::string joined;
        for (const std::string &word : found->second)
            joined += (joined.empty() ? "" : " ") + word;
        EXPECT_EQ(joined, row.row) << row.name;
    }

    const Outcome csv = RunTool({"poll", "-p", plant.Device(), "-t", "300", "-f", "csv", "--map", map.Path(), "level"});
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    EXPECT_NE(csv.out.find("time,pass,name,station,tag,type,value,unit,raw,status,error\n"), std::string::npos)
        << csv.out;
    // The fields follow the header above: pass 1, the name, the station, tag and type, the scaled
    // value with its unit, then the raw one. The last comma ends the row with an empty error.
    EXPECT_NE(csv.out.find(",1,level,3,4x10:short,short,2.5,m,750,ok,\n"), std::string::npos) << csv.out;
    const Outcome json =
        RunTool({"poll", "-p", plant.Device(), "-t", "300", "-f", "json", "--map", map.Path(), "pump_speed"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_NE(json.out.find("\"station\":3,\"name\":\"pump_speed\",\"tag\":\"4x1:word\",\"type\":\"word\","
                            "\"value\":1200,\"unit\":\"rpm\",\"raw\":12000,\"status\":\"ok\""),
              std::string::npos)
        << json.out;

    // A write in engineering units goes out raw and reads back scaled.
    const Outcome write =
        RunTool({"write", "-p", plant.Device(), "-t", "300", "--map", map.Path(), "pump_speed=1300.5", "level=-1"});
    ASSERT_EQ(write.exitCode, 0) << write.out << write.err;
    // 1300.5 / 0.1 is raw 13005, a whole number that fits a word. The level of -1 becomes (-1 + 5)
    // / 0.01 = 400.
    EXPECT_NE(write.out.find("write pump_speed 4x1:word (word) = 1300.5 rpm (raw 13005): OK"), std::string::npos)
        << write.out;
    const Outcome back =
        RunTool({"poll", "-p", plant.Device(), "-t", "300", "-f", "csv", "--map", map.Path(), "pump_speed", "level"});
    EXPECT_NE(back.out.find(",pump_speed,3,4x1:word,word,1300.5,rpm,13005,ok,"), std::string::npos) << back.out;
    EXPECT_NE(back.out.find(",level,3,4x10:short,short,-1,m,400,ok,"), std::string::npos) << back.out;

    // Raw values that do not fit are refused before anything is sent.
    const struct {
        const char *assignment;
        const char *message;
    } refused[] = {
        {"pump_speed=1300.55", "value 1300.55 for 'pump_speed' is raw 13005.5, not a whole number a word register"},
        {"pump_speed=7000", "'pump_speed' (line 2): bad value '70000' for a word tag (0..65535)"},
        {"level=-400", "'level' (line 3): bad value '-39500' for a short tag"},
    };
    for (const auto &c : refused) {
        const Outcome bad = RunTool({"write", "-p", plant.Device(), "-t", "300", "--map", map.Path(), c.assignment});
        EXPECT_EQ(bad.exitCode, 2) << c.assignment;
        EXPECT_NE(bad.err.find(c.message), std::string::npos) << bad.err;
    }
    const Outcome unchanged =
        RunTool({"poll", "-p", plant.Device(), "-t", "300", "-f", "csv", "--map", map.Path(), "pump_speed"});
    // The value from the earlier good write is still there, so none of the refused ones reached
    // the device.
    EXPECT_NE(unchanged.out.find(",1300.5,rpm,13005,ok,"), std::string::npos) << unchanged.out;

    // One bad row refuses the whole file, for every command.
    const TextFile bad("name,station,tag,type\npump_speed,3,4x1,word\nlevel,3,4x10,double\n");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"poll", "-p", plant.Device(), "--map", bad.Path()},
          {"write", "-p", plant.Device(), "--map", bad.Path(), "pump_speed=1"},
          {"simulate", "--duration", "0", "--map", bad.Path()}}) {
        const Outcome refusedMap = RunTool(args);
        EXPECT_EQ(refusedMap.exitCode, 2) << args[0];
        EXPECT_NE(refusedMap.err.find(bad.Path() + ":3: bad type 'double'"), std::string::npos) << refusedMap.err;
    }
}

// The options file names the tool's --port by its device path; [COM1] is
// another port's (/dev/ttyS0) and leaves it alone. A silent station demoted
// after one failure is not asked again in the second pass.
TEST_F(ToolOnSimulator, OptionsFileNamesThePortByItsDevicePath) {
    // Runs the same poll with an options file whose one section has the given name, and returns
    // the first statistics text up to its comma. When that text is missing, the whole output is
    // returned, so the comparison shows what happened.
    const auto requestsWith = [](const std::string &section) {
        char name[] = "/tmp/veltramor-ini-XXXXXX";
        const int fd = ::mkstemp(name);
        const std::string text = "[" + section + "]\nDemoteAfterFailures=1\nDemotionMs=60000\n";
        if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return std::string("(no options file)");
        ::close(fd);
        ::setenv("VELTRAMOR_INI", name, 1);
        // Two passes to a silent station: the number of requests tells whether the section was
        // applied, 1 with demotion and 2 without.
        const Outcome poll = RunTool({"poll", "-p", Device(), "-a", "247", "-t", "50", "-c", "2", "-i", "0", "4x1"});
        ::unsetenv("VELTRAMOR_INI");
        ::unlink(name);
        const size_t at = poll.out.find("statistics: ");
        return at == std::string::npos ? poll.out + poll.err : poll.out.substr(at, poll.out.find(',', at) - at);
    };
    EXPECT_EQ(requestsWith(Device()), "statistics: 1 requests sent");
    EXPECT_EQ(requestsWith("COM1"), "statistics: 2 requests sent");
}

TEST(ToolScan, ListsTheStationsThatAnswer) {
    Simulator line({"--stations", "1,2,7", "--zascii-stations", "none"});
    ASSERT_FALSE(line.Device().empty());
    const Outcome scan = RunTool({"scan", "-p", line.Device(), "-t", "100", "--stations", "1-10"});
    // Exit code 0 as soon as a station answers, although seven of the ten stay silent.
    EXPECT_EQ(scan.exitCode, 0) << scan.out << scan.err;
    EXPECT_NE(scan.out.find("scanning 10 stations with 4x1"), std::string::npos) << scan.out;
    EXPECT_NE(scan.out.find("3 stations answer: 1, 2, 7"), std::string::npos) << scan.out;
    EXPECT_NE(scan.out.find("  7        "), std::string::npos) << scan.out;
    // Station 7 holds 7000 in 4x1, the probe used when no tag is given.
    EXPECT_NE(scan.out.find("OK, 4x1 = 7000"), std::string::npos) << scan.out;
    // A station that answers with an exception is there too.
    const Outcome probe = RunTool({"scan", "-p", line.Device(), "-t", "100", "--stations", "2,3", "4x9203:long"});
    EXPECT_EQ(probe.exitCode, 0) << probe.out << probe.err;
    EXPECT_NE(probe.out.find("exception 02 (illegal data address)"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("1 station answers: 2"), std::string::npos) << probe.out;
}

// Ctrl-C while the driver waits for a silent station: the call ends at once,
// the statistics are shown and the exit code says interrupted.
TEST(ToolInterrupt, EndsTheWaitingCallAtOnce) {
    SilentLine line;
    ASSERT_FALSE(line.Slave().empty());
    // The time-out of 15 s is far above the 200 ms allowed below, so an interrupt that merely
    // waited for the call to finish could not pass.
    std::vector<std::string> args{VELTRAMOR_TOOL_PATH, "poll", "-p", line.Slave(), "--timeout", "15000", "4x1"};
    char outName[] = "/tmp/veltramor-interrupt-XXXXXX";
    const int outFd = ::mkstemp(outName);
    ASSERT_GE(outFd, 0);
    std::vector<char *> argv = Argv(args);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(outFd, 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // The priming pass sends nothing; the first pass's request then waits
    // out its 15 s unless cut short.
    ASSERT_TRUE(line.RequestArrives(10000));
    // Gives the tool time to go from sending into waiting, which is the state to be interrupted.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto signalled = std::chrono::steady_clock::now();
    ::kill(child, SIGINT);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        // 20 s is longer than the tool's own time-out. A call that is not cut short can thus still
        // end by itself and be reported by its duration, and the kill is for a process that hangs.
        if (std::chrono::steady_clock::now() - signalled > std::chrono::seconds(20)) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            break;
        }
        // The pause is short because it adds to the time that is measured.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto ended =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
    ::lseek(outFd, 0, SEEK_SET);
    const std::string out = ReadAll(outFd);
    ::close(outFd);
    ::unlink(outName);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 130);
    // The limit covers the end of the call, the statistics and the exit of the process.
    EXPECT_LT(ended.count(), 200) << "the call was not cut short";
    EXPECT_NE(out.find("pass 1 interrupted"), std::string::npos) << out;
    // Interrupted, not timed out.
    EXPECT_NE(out.find("statistics: 1 requests sent, 0 replies, 0 failed (time-out 0, "), std::string::npos) << out;
    // The interrupted call is counted apart: it is in neither the replies nor the failures, in
    // this line and in the one for reads or writes.
    EXPECT_NE(out.find("refused reply 0), 1 interrupted\n"), std::string::npos) << out;
    EXPECT_NE(out.find("statistics: 1 reads or writes, 0 failed, 1 interrupted\n"), std::string::npos) << out;
}

// The port is the tool's alone while it polls: a second run is refused with
// the first one's process id, and once the first has ended the second gets
// the port. (The second run's open succeeds for root even with TIOCEXCL; the
// device's lock keeps it out all the same.)
TEST(ToolExclusivePort, ASecondRunIsRefusedWhileTheFirstHoldsThePort) {
    SilentLine line;
    ASSERT_FALSE(line.Slave().empty());
    // -c 0 keeps the first run polling, and so holding the port, until the test interrupts it.
    std::vector<std::string> args{
        VELTRAMOR_TOOL_PATH, "poll", "-p", line.Slave(), "-t", "100", "-c", "0", "-i", "50", "4x1"};
    std::vector<char *> argv = Argv(args);
    const pid_t first = ::fork();
    if (first == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // A request on the line shows that the first run has opened the port. Starting the second run
    // earlier could let it win the port.
    ASSERT_TRUE(line.RequestArrives(10000)) << "the first run polls";
    const Outcome second = RunTool({"poll", "-p", line.Slave(), "-t", "100", "4x1"});
    ::kill(first, SIGINT);
    int status = 0;
    ::waitpid(first, &status, 0);
    // Checked after the first run has been ended and waited for, so a failure here leaves no
    // process behind.
    EXPECT_EQ(second.exitCode, 1) << second.out << second.err;
    // The id from fork is the tool's own, because exec keeps the process id.
    EXPECT_NE(second.err.find("cannot open port " + line.Slave() + ": in use by another program (process " +
                              std::to_string(first) + ")"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(second.out.find("pass 1"), std::string::npos) << "no pass without the port\n" << second.out;

    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    const Outcome after = RunTool({"poll", "-p", line.Slave(), "-t", "100", "4x1"});
    EXPECT_EQ(after.err.find("in use"), std::string::npos) << after.err;
    // Nobody answers on this line, so a request sent without a reply is the sign that the port
    // could be opened again.
    EXPECT_NE(after.out.find("statistics: 1 requests sent, 0 replies"), std::string::npos) << after.out << after.err;
}

// The kernel's terminal record with free rates (asm/termbits.h, which
// clashes with <termios.h>), to read back the rate a device got.
struct KernelTermios2 {
    // The order and sizes must match the kernel's record, because the ioctl fills it byte by byte:
    // four words, 1 + 19 bytes and two words make 44 bytes. The size is also part of the request
    // number that _IOR builds, so a changed field would make the call fail.
    unsigned int iflag, oflag, cflag, lflag;
    unsigned char line;
    unsigned char cc[19];
    unsigned int ispeed, ospeed;
};

// Returns 0 when the ioctl fails, which matches none of the rates tested. The rate comes as a
// plain number, whereas cfgetospeed gives a code from a fixed list that has none for 14400 or
// 56000.
unsigned DeviceRate(int fd) {
    KernelTermios2 settings{};
    return ::ioctl(fd, _IOR('T', 0x2A, KernelTermios2), &settings) == 0 ? settings.ospeed : 0;
}

// A pseudo-terminal keeps the stop bits, the parity kind and the rate it is
// given (Linux forces 8 data bits and no parity bit on it, so those two can
// only be seen on a real port).
TEST(ToolSimulate, DeviceGetsTheWholeLineFormat) {
    SilentLine line;
    ASSERT_FALSE(line.Slave().empty());
    const int keep = ::open(line.Slave().c_str(), O_RDWR | O_NOCTTY); // the settings live while it is open
    ASSERT_GE(keep, 0);
    const Outcome served = RunTool({"simulate", "--device", line.Slave(), "--baud", "19200", "--data-bits", "7",
                                    "--parity", "odd", "--stop-bits", "2", "--duration", "50"});
    EXPECT_EQ(served.exitCode, 0) << served.err;
    termios settings{};
    ASSERT_EQ(::tcgetattr(keep, &settings), 0);
    // PARODD and CSTOPB are both off on a fresh pseudo-terminal, so finding them set shows that
    // the simulator applied the options.
    EXPECT_NE(settings.c_cflag & PARODD, 0u);
    EXPECT_NE(settings.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(::cfgetospeed(&settings), static_cast<speed_t>(B19200));
    // Rates outside the classic set are set too, not left as they were.
    for (const char *rate : {"14400", "56000", "128000", "256000"}) {
        // The same open device is set again for each rate, so a rate that was skipped would leave
        // the one before it and fail the comparison below.
        const Outcome odd = RunTool({"simulate", "--device", line.Slave(), "--baud", rate, "--duration", "20"});
        EXPECT_EQ(odd.exitCode, 0) << rate << ": " << odd.err;
        EXPECT_EQ(DeviceRate(keep), std::stoul(rate));
    }
    ::close(keep);
}

} // namespace
