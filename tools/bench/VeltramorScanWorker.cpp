// veltramor_scan_bench: the Veltramor side of the scan benchmark. The
// module's Modbus driver, created through DllGetClassObject and driven
// through IDeviceDriver as the host drives it, on the POSIX comm platform,
// reads a tag list pass by pass on a serial line.
//
//   veltramor_scan_bench --port DEVICE [--baud 9600] [--timeout 1000] [--live 1,2,3,4] TAGFILE
//
// TAGFILE holds "station tag" a line ("2 4x10:short", "1 4x1,32:short").
// The port is opened once (the module reads its line options then, from the
// file VELTRAMOR_INI names), then one untimed pass lets the driver learn the
// tags, and "ready" is printed. From then on each line on standard input is
// a command, answered by one line on standard output:
//
//   pass          one timed pass over the tags
//   record FILE   the same, and the read requests the pass sent go to FILE
//                 ("station function start count" a line)
//   quit          (or the end of input) closes the port and ends
//
// A pass answers "requests=R ms=T live_ms=L failed=F cpu_ms=C": the requests
// written, the pass's wall time, the time of the reads of --live stations only
// (all stations when not given), the reads that failed and the processor time
// (user and system) the worker spent in the pass. A script that takes
// turns between several of these programs, each on its own line, compares
// them pass by pass. Exit code 0, 1 when the line could not be set up, 2 a
// bad command line or tag file.
#include <chrono>
#include <fstream>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "serial/CommLink.h"
#include "tools/HostDriver.h"
#include "tools/HostPlatform.h"
#include "tools/PlatformTap.h"
#include "tools/TagPolling.h"
#include "tools/ToolOptions.h"
#include "tools/bench/BenchArguments.h"
#include "tools/bench/BenchRequest.h"
#include "tools/bench/TracedRequests.h"

namespace {

using Clock = std::chrono::steady_clock;

struct WorkerOptions {
    LineOptions line;
    std::vector<int32_t> live; // empty: every station
    std::string tagFile;
};

struct PassResult {
    int64_t requests = 0;
    double ms = 0;
    double liveMs = 0;
    int failed = 0;
    double cpuMs = 0;
};

// The processor time the process has spent so far, user and system.
double ProcessorMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &t) { return static_cast<double>(t.tv_sec) * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

int Usage(const std::string &problem) {
    std::cerr << "veltramor_scan_bench: " << problem
              << "\nusage: veltramor_scan_bench --port DEVICE [--baud 9600] [--timeout 1000] [--live 1,2,3,4] "
                 "TAGFILE\n";
    return 2;
}

bool ParseOptions(int argc, char **argv, WorkerOptions *options, std::string *error) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        unsigned long number = 0;
        if (option == "--port" && hasValue) {
            options->line.port = argv[++i];
        } else if (option == "--baud" && hasValue) {
            if (!ParseBenchNumber(argv[++i], 256000, &number) || BaudIndexFor(static_cast<uint32_t>(number)) < 0) {
                *error = "--baud takes one of the host's rates";
                return false;
            }
            options->line.baud = static_cast<uint32_t>(number);
        } else if (option == "--timeout" && hasValue) {
            if (!ParseBenchNumber(argv[++i], 60000, &number) || number == 0) {
                *error = "--timeout takes 1 to 60000 ms";
                return false;
            }
            options->line.timeoutMs = static_cast<int32_t>(number);
        } else if (option == "--live" && hasValue) {
            if (!ParseBenchStations(argv[++i], &options->live)) {
                *error = "--live takes a list of stations 1 to 254";
                return false;
            }
        } else if (options->tagFile.empty() && !option.empty() && option[0] != '-') {
            options->tagFile = option;
        } else {
            *error = "unexpected '" + option + "'";
            return false;
        }
    }
    if (options->line.port.empty() || options->tagFile.empty()) {
        *error = "--port and TAGFILE are needed";
        return false;
    }
    return true;
}

// The tags of the file, checked by the driver as the host checks typed ones.
bool ReadTagFile(const std::string &path, HostDriver &driver, std::vector<HostTag> *tags, std::string *error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::istringstream fields(line);
        std::string stationText, tagText;
        if (!(fields >> stationText))
            continue; // an empty line
        fields >> tagText;
        const size_t colon = tagText.rfind(':');
        const std::string where = path + " line " + std::to_string(number) + ": ";
        if (colon == std::string::npos) {
            *error = where + "not 'station tag:type'";
            return false;
        }
        TagArgument argument;
        argument.text = tagText;
        argument.address = tagText.substr(0, colon);
        argument.dataType = DataTypeForName(tagText.substr(colon + 1));
        if (argument.dataType == 0) {
            *error = where + "unknown data type in '" + tagText + "'";
            return false;
        }
        int32_t station = 0;
        HostTag tag;
        if (!ParseHostStation(driver, stationText, &station, error) ||
            !ParseHostTag(driver, stationText, station, argument, &tag, error)) {
            *error = where + *error;
            return false;
        }
        tags->push_back(tag);
    }
    if (tags->empty()) {
        *error = path + " holds no tags";
        return false;
    }
    return true;
}

bool IsLive(const WorkerOptions &options, int32_t station) {
    if (options.live.empty())
        return true;
    for (int32_t live : options.live) {
        if (live == station)
            return true;
    }
    return false;
}

double MillisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

PassResult TimedPass(std::vector<HostTag> &tags, const WorkerOptions &options, PlatformTap &tap) {
    PassResult result;
    const int64_t before = tap.Requests();
    const double cpuBefore = ProcessorMs();
    const Clock::time_point start = Clock::now();
    for (HostTag &tag : tags) {
        int32_t station = tag.station;
        TagValue value{};
        const Clock::time_point readStart = Clock::now();
        const bool ok = tag.driver->Driver().ReadTag(&station, &tag.address, &value) != 0;
        const Clock::time_point readEnd = Clock::now();
        if (!ok) {
            ++result.failed;
            tag.driver->TakeError(); // the host fetches the reason after a failure
        }
        if (IsLive(options, tag.station))
            result.liveMs += MillisecondsBetween(readStart, readEnd);
    }
    result.ms = MillisecondsBetween(start, Clock::now());
    result.cpuMs = ProcessorMs() - cpuBefore;
    tap.Flush();
    result.requests = tap.Requests() - before;
    return result;
}

} // namespace

int main(int argc, char **argv) {
    WorkerOptions options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error))
        return Usage(error);

    // The tap sees every request the module's ports write, from which a
    // recorded pass takes its requests; it comes before the driver.
    PlatformTap tap(nullptr);
    if (!tap.Available()) {
        std::cerr << "veltramor_scan_bench: the module's ports cannot be watched here\n";
        return 1;
    }
    DriverModule module;
    if (!LoadDriverModule(&module, &error)) {
        std::cerr << "veltramor_scan_bench: " << error << '\n';
        return 1;
    }
    std::unique_ptr<HostDriver> driver = HostDriver::Create(module, Protocol::Modbus, &error);
    if (driver == nullptr) {
        std::cerr << "veltramor_scan_bench: cannot create the driver: " << error << '\n';
        return 1;
    }
    std::vector<HostTag> tags;
    if (!ReadTagFile(options.tagFile, *driver, &tags, &error))
        return Usage(error);

    int16_t portIndex = 0;
    if (!PreparePort(options.line.port, &portIndex, &error)) {
        std::cerr << "veltramor_scan_bench: " << error << '\n';
        return 1;
    }
    CommSettings settings = MakeCommSettings(options.line, portIndex);
    CommLink link{};
    link.Settings = &settings;
    if (driver->Driver().OpenPort(&link) == 0) {
        std::cerr << "veltramor_scan_bench: cannot open " << options.line.port << ": " << driver->TakeError() << '\n';
        if (link.PortHandle != nullptr)
            driver->Driver().ClosePort(0);
        return 1;
    }

    // The driver's first read of a tag sends nothing and fails; it learns
    // from it which blocks to ask for.
    ReadPass(tags);
    std::cout << "ready" << std::endl;

    std::string command;
    while (std::getline(std::cin, command)) {
        std::string recordPath;
        if (command.rfind("record ", 0) == 0) {
            recordPath = command.substr(7);
        } else if (command == "quit") {
            break;
        } else if (command != "pass") {
            std::cout << "error=unknown-command" << std::endl;
            continue;
        }
        tap.TakeExchanges(); // what earlier passes sent
        const PassResult result = TimedPass(tags, options, tap);
        const std::vector<ExchangeRecord> exchanges = tap.TakeExchanges();
        if (!recordPath.empty()) {
            std::vector<BenchRequest> requests;
            for (const ExchangeRecord &exchange : exchanges) {
                BenchRequest request;
                if (ReadRequestOf(exchange.request, &request))
                    requests.push_back(request);
            }
            std::ofstream record(recordPath);
            WriteRequests(record, requests);
            if (!record) {
                std::cout << "error=cannot-write-" << recordPath << std::endl;
                continue;
            }
        }
        std::cout << "requests=" << result.requests << " ms=" << result.ms << " live_ms=" << result.liveMs
                  << " failed=" << result.failed << " cpu_ms=" << result.cpuMs << std::endl;
    }
    driver->Driver().ClosePort(0);
    return 0;
}
