// veltramor_remote_bench: the benchmark of remote lines, run by hand through
// scripts/bench-remote (no test runs it). The module's Modbus driver on the
// termios platform, driven as the host drives it:
//
//   read (--remote URL | --port DEVICE) [--frame] [--baud RATE] [--reads N]
//        FC03 x 32 registers of station 1, one read after another; prints
//        "median_us=M" of the reads after the first, which takes the tag in
//   libmodbus-read --tcp-port PORT [--reads N]
//        the same read by libmodbus's own Modbus/TCP master, for comparison
//   serve-modbus-tcp --tcp-port PORT
//        a libmodbus Modbus/TCP server with 100 registers until killed
//   scale [--lines 256] [--tags 20] [--seconds 30] [--period-ms 1000]
//        as many lines from one process, one host thread each, against as
//        many RTU-over-TCP devices in a child process; prints the values that
//        were wrong, the reads that failed, the CPU of the host process per
//        100 lines and its memory per line
//
// Exit code 0, 1 when a line could not be set up or a value was wrong, 2 a
// bad command line.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <modbus.h>

#include "modbus/CModbusDriver.h"
#include "modbus/Crc16.h"
#include "modbus/ModbusStation.h"
#include "serial/CSerialPort.h"
#include "serial/CommLink.h"
#include "serial/PortEventTable.h"
#include "serial/PortOptions.h"
#include "serial/platform/PosixPlatform.h"

namespace {

using Clock = std::chrono::steady_clock;

// Overrides just this one method, so what the benchmark times is otherwise the module's own driver
// code.
class BenchDriver : public CModbusDriver {
public:
    int32_t GetOwnerOffset() override { return 0; }
};

// One set of options for all commands: Parse accepts and checks each of them whatever the command,
// and a command ignores those it has no use for. An empty remote or device means that it was not
// given.
struct Arguments {
    std::string command;
    std::string remote;
    std::string device;
    bool frame = false;
    uint32_t baud = 115200;
    int reads = 200;
    int tcpPort = 0;
    int lines = 256;
    int tags = 20;
    int seconds = 30;
    int periodMs = 1000;
};

// Returns the exit code for a bad command line, so that callers can write return Usage().
int Usage() {
    std::cerr << "usage: veltramor_remote_bench read (--remote URL | --port DEVICE) [--frame] [--baud RATE] "
                 "[--reads N]\n"
                 "       veltramor_remote_bench libmodbus-read --tcp-port PORT [--reads N]\n"
                 "       veltramor_remote_bench serve-modbus-tcp --tcp-port PORT\n"
                 "       veltramor_remote_bench scale [--lines N] [--tags N] [--seconds N] [--period-ms MS]\n";
    return 2;
}

// Fills `a` from the command word and the options after it; false sends main to Usage. The command
// word itself is not checked here but by main.
bool Parse(int argc, char **argv, Arguments &a) {
    if (argc < 2)
        return false;
    a.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        // The only option without a value, so it is handled before the check that a value follows.
        if (option == "--frame") {
            a.frame = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        try {
            if (option == "--remote")
                a.remote = value;
            else if (option == "--port")
                a.device = value;
            else if (option == "--baud")
                a.baud = static_cast<uint32_t>(std::stoul(value));
            else if (option == "--reads")
                a.reads = std::stoi(value);
            else if (option == "--tcp-port")
                a.tcpPort = std::stoi(value);
            else if (option == "--lines")
                a.lines = std::stoi(value);
            else if (option == "--tags")
                a.tags = std::stoi(value);
            else if (option == "--seconds")
                a.seconds = std::stoi(value);
            else if (option == "--period-ms")
                a.periodMs = std::stoi(value);
            else
                return false;
        } catch (const std::exception &) {
            // std::stoi and std::stoul throw on text that is no number or is out of range; both
            // count as a bad command line.
            return false;
        }
    }
    // RunRead throws away its first time, so at least two reads are needed for a median. gOptions
    // has kCapacity entries, one per line, which bounds the lines, and the scale devices get
    // values in 100 registers, which bounds the tags.
    return a.reads > 1 && a.lines > 0 && a.lines <= PortEventTable::kCapacity && a.tags > 0 && a.tags <= 100 &&
           a.seconds > 0 && a.periodMs > 0;
}

// The position in the table is what CommSettings takes: 9600 gives 6, 115200 gives 12, and a rate
// not listed gives -1.
int BaudIndex(uint32_t baud) {
    const uint32_t rates[] = {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200};
    for (int i = 0; i < static_cast<int>(sizeof rates / sizeof rates[0]); ++i)
        if (rates[i] == baud)
            return i;
    return -1;
}

// The options of every port, set before the ports open.
std::vector<PortOptions> gOptions(PortEventTable::kCapacity);
// The callback given to SetPortOptionsSource. It returns a copy, and default options for an index
// outside the table.
PortOptions OptionsOf(int32_t index) {
    return index >= 0 && index < PortEventTable::kCapacity ? gOptions[static_cast<size_t>(index)] : PortOptions{};
}

// One host line: a driver on port `index` of a table.
struct HostLine {
    // Once opened, a HostLine must stay where it is, because link.Settings points to the settings
    // member of the same object. RunScale therefore keeps its lines behind unique_ptr.
    BenchDriver driver;
    CommSettings settings{};
    CommLink link{};

    bool Open(PortEventTable &table, int16_t index, uint32_t baud) {
        driver.UsePortTable(table);
        driver.SetPort(std::make_unique<CSerialPort>(NativeCommPlatform()));
        settings.Port = index;
        settings.BaudIndex = static_cast<int16_t>(BaudIndex(baud));
        settings.EightDataBits = 1;
        settings.ParityIndex = 2;
        settings.TimeoutMs = 1000;
        link.Settings = &settings;
        return driver.OpenPort(&link) == 1;
    }
    int32_t Read(int32_t station, TagAddress tag, TagValue &value) { return driver.ReadTag(&station, &tag, &value); }
};

// Elements count from 1. The count goes into Sub[0]: RunRead asks for 32 registers, while the
// scale run leaves it 0 and compares a single word.
TagAddress Holding(int32_t element, int32_t count = 0) {
    TagAddress tag{};
    tag.Area = 3;
    tag.Offset = element;
    tag.DataType = DT_WORD;
    tag.Sub[0] = count;
    return tag;
}

// Sorts its own copy. With an even number of values it takes the upper of the middle two, without
// averaging: of 200 values the one at index 100. No values give 0.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

int RunRead(const Arguments &a) {
    PosixCommPlatform &platform = PosixCommPlatform::Process();
    // The two are equal when both or neither were given; exactly one of them must be.
    if (a.remote.empty() == a.device.empty())
        return Usage();
    if (!a.device.empty())
        platform.MapPort(1, a.device);
    gOptions[0].remote = a.remote;
    gOptions[0].replyEnd = a.frame ? ReplyEnd::Frame : ReplyEnd::Quiet;
    // The source has to be in place, and gOptions filled, before the line opens.
    SetPortOptionsSource(&OptionsOf);
    // Declared before the line, so it is destroyed after the driver that was given a reference to
    // it.
    PortEventTable table;
    HostLine line;
    if (!line.Open(table, 0, a.baud)) {
        std::cerr << "cannot open the line\n";
        return 1;
    }
    std::vector<double> times;
    TagValue value{};
    int failed = 0;
    for (int i = 0; i < a.reads; ++i) {
        const auto began = Clock::now();
        const int32_t ok = line.Read(1, Holding(1, 32), value);
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - began).count();
        // The first read counts neither as a time nor as a failure, so 200 reads give 199 times.
        if (i > 0) {
            times.push_back(us);
            failed += ok == 1 ? 0 : 1;
        }
    }
    line.driver.ClosePort(0);
    std::cout << "median_us=" << Median(times) << " failed=" << failed << "\n";
    return failed == 0 ? 0 : 1;
}

// Connects before the loop, so no time includes the connection, and unlike RunRead it keeps the
// first read too.
int RunLibmodbusRead(const Arguments &a) {
    modbus_t *context = modbus_new_tcp("127.0.0.1", a.tcpPort);
    if (context == nullptr || modbus_connect(context) != 0) {
        std::cerr << "libmodbus: " << modbus_strerror(errno) << "\n";
        return 1;
    }
    std::vector<double> times;
    uint16_t registers[32];
    int failed = 0;
    for (int i = 0; i < a.reads; ++i) {
        const auto began = Clock::now();
        // Start 0 on the wire is element 1 of RunRead, so both read the same 32 registers. The
        // call returns the number of registers read, or -1 on failure.
        const int got = modbus_read_registers(context, 0, 32, registers);
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - began).count());
        failed += got == 32 ? 0 : 1;
    }
    modbus_close(context);
    modbus_free(context);
    std::cout << "median_us=" << Median(times) << " failed=" << failed << "\n";
    return failed == 0 ? 0 : 1;
}

int RunServeModbusTcp(const Arguments &a) {
    modbus_t *context = modbus_new_tcp("127.0.0.1", a.tcpPort);
    // The arguments are coils, discrete inputs, holding registers and input registers: only 100
    // holding registers exist, all zero at first.
    modbus_mapping_t *mapping = modbus_mapping_new(0, 0, 100, 0);
    const int listener = context != nullptr ? modbus_tcp_listen(context, 1) : -1;
    if (listener < 0 || mapping == nullptr) {
        std::cerr << "libmodbus server: " << modbus_strerror(errno) << "\n";
        return 1;
    }
    // std::endl flushes, so a script that waits for the word on a pipe sees it at once.
    std::cout << "ready" << std::endl;
    // Serves one client at a time: the next accept comes only after the current client is gone.
    for (;;) {
        if (modbus_tcp_accept(context, const_cast<int *>(&listener)) < 0)
            continue;
        uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        for (;;) {
            const int received = modbus_receive(context, query);
            // A negative result is a closed connection or an error and ends this client; 0 means a
            // query that gets no reply.
            if (received < 0)
                break;
            if (received > 0)
                modbus_reply(context, query, received, mapping);
        }
        // Closes the client's socket only. The listening socket is kept in `listener`, so the next
        // accept still works.
        modbus_close(context);
    }
}

// The value register k of line `line`'s device holds.
uint16_t DeviceValue(int line, int k) {
    return static_cast<uint16_t>(line * 100 + k + 1);
}

// The devices of the scale run: one listener each, RTU over TCP, all served
// by one poll loop until the parent ends the process.
[[noreturn]] void ServeDevices(const std::vector<int> &listeners) {
    // Stations, connections, buffers and listeners share one index, the line's number. A single
    // thread uses them, so no locking is needed.
    std::vector<ModbusStation> stations;
    for (size_t i = 0; i < listeners.size(); ++i) {
        stations.emplace_back(1);
        for (int k = 0; k < 100; ++k)
            stations.back().holdingRegisters[static_cast<size_t>(k)] = DeviceValue(static_cast<int>(i), k);
    }
    // -1 means that the device has no client and waits on its listener.
    std::vector<int> connections(listeners.size(), -1);
    std::vector<std::vector<uint8_t>> buffers(listeners.size());
    for (;;) {
        // Each device has exactly one entry, its connection if it has one and its listener if not,
        // so entry i belongs to device i. A second client of a device waits in the backlog until
        // the first is gone.
        std::vector<pollfd> entries;
        for (size_t i = 0; i < listeners.size(); ++i)
            entries.push_back({connections[i] >= 0 ? connections[i] : listeners[i], POLLIN, 0});
        if (::poll(entries.data(), entries.size(), 1000) <= 0)
            continue;
        for (size_t i = 0; i < entries.size(); ++i) {
            if ((entries[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            if (connections[i] < 0) {
                connections[i] = ::accept(listeners[i], nullptr, nullptr);
                // The new connection has not been polled yet; its first bytes are picked up in the
                // next round.
                continue;
            }
            uint8_t chunk[256];
            const ssize_t got = ::recv(connections[i], chunk, sizeof chunk, 0);
            if (got <= 0) {
                ::close(connections[i]);
                // Back to the listener, and half a request left over is dropped so that the next
                // client starts on a frame boundary.
                connections[i] = -1;
                buffers[i].clear();
                continue;
            }
            // TCP keeps no frame boundaries: a request may come as 5 bytes and then 3, or two
            // requests at once. The buffer holds the rest until 8 bytes are there.
            std::vector<uint8_t> &buffer = buffers[i];
            buffer.insert(buffer.end(), chunk, chunk + got);
            while (buffer.size() >= 8) { // the run reads only (function 3: 8 bytes)
                std::vector<uint8_t> reply{buffer[0]};
                // The 5 bytes after the station number are the function, start and count; the 2
                // CRC bytes that follow are not passed on.
                const std::vector<uint8_t> body = stations[i].Execute(buffer.data() + 1, 5);
                reply.insert(reply.end(), body.begin(), body.end());
                const uint16_t crc = Crc16(reply.data(), static_cast<uint32_t>(reply.size()));
                // Modbus RTU sends the low byte of the CRC first.
                reply.push_back(static_cast<uint8_t>(crc & 0xFF));
                reply.push_back(static_cast<uint8_t>(crc >> 8));
                buffer.erase(buffer.begin(), buffer.begin() + 8);
                ::send(connections[i], reply.data(), reply.size(), MSG_NOSIGNAL);
            }
        }
    }
}

// Reads this process's resident memory from Linux's /proc. std::stol skips the blanks after
// "VmRSS:" and stops before the unit; without such a line the result is 0.
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// User and system time of all threads of this process. RUSAGE_SELF leaves out child processes, so
// the simulated devices do not count towards the cost of the host.
double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Sets up in a fixed order: listeners, the device process, port options, lines, then one thread
// per line. Memory is compared from before the lines to when all are polling, and CPU time is
// taken over the measured seconds only.
int RunScale(const Arguments &a) {
    std::vector<int> listeners;
    std::vector<int> ports;
    for (int i = 0; i < a.lines; ++i) {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        // The port stays 0, so the kernel picks a free one, which getsockname then reads back into
        // the same structure.
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
            std::cerr << "cannot listen: " << std::strerror(errno) << "\n";
            return 1;
        }
        listeners.push_back(listener);
        ports.push_back(ntohs(address.sin_port));
    }
    // Forked while this process has started no threads of its own, since only the calling thread
    // lives on in the child. The sockets already listen, so a connection made before the child
    // first polls waits in the backlog.
    const pid_t devices = ::fork();
    if (devices == 0)
        ServeDevices(listeners);
    for (int listener : listeners)
        ::close(listener);

    for (int i = 0; i < a.lines; ++i)
        gOptions[static_cast<size_t>(i)].remote = "tcp://127.0.0.1:" + std::to_string(ports[static_cast<size_t>(i)]);
    SetPortOptionsSource(&OptionsOf);
    PortEventTable table;
    const long residentBefore = ResidentKiB();
    std::vector<std::unique_ptr<HostLine>> lines;
    for (int i = 0; i < a.lines; ++i) {
        lines.push_back(std::make_unique<HostLine>());
        if (!lines.back()->Open(table, static_cast<int16_t>(i), 115200)) {
            std::cerr << "line " << i << " did not open\n";
            ::kill(devices, SIGKILL);
            return 1;
        }
    }

    std::atomic<long> reads{0}, failed{0}, wrong{0};
    std::atomic<bool> stop{false};
    std::mutex startMutex;
    // The body of each line's thread. It uses only its own HostLine; the counters and the stop
    // flag are shared and therefore atomic.
    auto poll = [&](int index) {
        HostLine &line = *lines[static_cast<size_t>(index)];
        TagValue value{};
        for (int k = 1; k <= a.tags; ++k)
            line.Read(1, Holding(k), value); // takes the tags in
        // Passes follow a fixed timetable: the next start is the last planned one plus the period,
        // however long the reads took. After an overrun sleep_until returns at once until the line
        // has caught up.
        auto next = Clock::now();
        // Tested between passes only, so after stop a thread may still sleep out its period before
        // it ends.
        while (!stop) {
            for (int k = 1; k <= a.tags; ++k) {
                // Cleared so that a value left from the tag before cannot pass for this one;
                // DeviceValue is never 0 for the lines and tags used at the defaults.
                value = TagValue{};
                if (line.Read(1, Holding(k), value) != 1)
                    ++failed;
                else if (value.WordValue != DeviceValue(index, k - 1))
                    ++wrong;
                // Counts failed and wrong reads too, and covers all passes of the timetable,
                // including those outside the measured seconds.
                ++reads;
            }
            next += std::chrono::milliseconds(a.periodMs);
            std::this_thread::sleep_until(next);
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < a.lines; ++i)
        threads.emplace_back(poll, i);
    std::this_thread::sleep_for(std::chrono::seconds(2)); // every line past its first pass
    const long residentPolling = ResidentKiB();
    const double cpuBefore = CpuSeconds();
    const auto began = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(a.seconds));
    const double cpu = CpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - began).count();
    stop = true;
    // The threads use the drivers, so all have to end before the ports are closed.
    for (std::thread &thread : threads)
        thread.join();
    for (auto &line : lines)
        line->driver.ClosePort(0);
    ::kill(devices, SIGKILL);
    ::waitpid(devices, nullptr, 0);

    const double cpuPer100 = 100.0 * cpu / wall * 100.0 / a.lines;
    // The growth includes the thread of each line as well as its driver: 10240 KiB more with 256
    // lines is 40 KiB a line.
    const double kibPerLine = static_cast<double>(residentPolling - residentBefore) / a.lines;
    std::cout << "lines=" << a.lines << " tags=" << a.tags << " period_ms=" << a.periodMs << " reads=" << reads
              << " failed=" << failed << " wrong=" << wrong << " cpu_percent_per_100_lines=" << cpuPer100
              << " kib_per_line=" << kibPerLine << "\n";
    return wrong == 0 && failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    Arguments a;
    if (!Parse(argc, argv, a))
        return Usage();
    // An exception that leaves a command becomes a message and exit code 1 instead of ending the
    // process through std::terminate.
    try {
        if (a.command == "read")
            return RunRead(a);
        if (a.command == "libmodbus-read")
            return RunLibmodbusRead(a);
        if (a.command == "serve-modbus-tcp")
            return RunServeModbusTcp(a);
        if (a.command == "scale")
            return RunScale(a);
    } catch (const std::exception &e) {
        std::cerr << "veltramor_remote_bench: " << e.what() << "\n";
        return 1;
    }
    // Reached by a command word that matches none of the four, even when its options were valid.
    return Usage();
}
