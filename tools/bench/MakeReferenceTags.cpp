// veltramor_bench_tags: writes the scan benchmark's tag list and the requests
// that read each tag on its own.
//
//   veltramor_bench_tags --seed N --count N --stations 1,2,3,4 [--holes N] [--limit STATION:N]
//                        [--optimum BAUD] PREFIX
//
// writes PREFIX.tags ("station tag" a line) and PREFIX.requests ("station
// function start count" a line). With --optimum it prints the requests and
// the line time of the cost-optimal plan of the tags at BAUD (10-bit
// characters, a 2 ms turn-round): "requests=N line_ms=T". With --holes, N
// register elements of each register area that no tag reads become holes:
// PREFIX.holes gets them as the simulator's --holes list, and a tag on every
// station reads each; --limit is the station whose reads the device keeps to
// N registers; the optimum keeps to both. Exit code 0 done, 1 a file could not be
// written, 2 a bad command line.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tools/bench/BenchArguments.h"
#include "tools/bench/ReferenceTags.h"

namespace {

int Usage(const std::string &problem) {
    std::cerr << "veltramor_bench_tags: " << problem
              << "\nusage: veltramor_bench_tags --seed N --count N --stations 1,2,3,4 [--holes N] [--limit STATION:N] "
                 "[--optimum BAUD] PREFIX\n";
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    unsigned long seed = 0;
    unsigned long count = 0;
    std::vector<int32_t> stations;
    std::string prefix;
    unsigned long optimumBaud = 0;
    unsigned long holesPerArea = 0;
    DeviceMap map;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--seed" && hasValue) {
            if (!ParseBenchNumber(argv[++i], 0xFFFFFFFFul, &seed))
                return Usage("bad --seed");
        } else if (option == "--count" && hasValue) {
            if (!ParseBenchNumber(argv[++i], 10000, &count) || count == 0)
                return Usage("--count takes 1 to 10000");
        } else if (option == "--stations" && hasValue) {
            if (!ParseBenchStations(argv[++i], &stations))
                return Usage("--stations takes a list of stations 1 to 254");
        } else if (option == "--optimum" && hasValue) {
            if (!ParseBenchNumber(argv[++i], 1000000, &optimumBaud) || optimumBaud < 300)
                return Usage("--optimum takes a baud rate");
        } else if (option == "--holes" && hasValue) {
            if (!ParseBenchNumber(argv[++i], 100, &holesPerArea))
                return Usage("--holes takes 0 to 100");
        } else if (option == "--limit" && hasValue) {
            const std::string limit = argv[++i];
            const size_t colon = limit.find(':');
            unsigned long station = 0;
            unsigned long registers = 0;
            if (colon == std::string::npos || !ParseBenchNumber(limit.substr(0, colon), 254, &station) ||
                station == 0 || !ParseBenchNumber(limit.substr(colon + 1), 125, &registers) || registers == 0)
                return Usage("--limit takes STATION:REGISTERS, such as 3:16");
            map.limitedStation = static_cast<int32_t>(station);
            map.limitRegisters = static_cast<uint32_t>(registers);
        } else if (prefix.empty() && !option.empty() && option[0] != '-') {
            prefix = option;
        } else {
            return Usage("unexpected '" + option + "'");
        }
    }
    if (count == 0 || stations.empty() || prefix.empty())
        return Usage("--count, --stations and PREFIX are needed");

    std::vector<BenchTag> tags = MakeReferenceTags(static_cast<uint32_t>(seed), count, stations);
    const std::vector<BenchTag> holeTags = MakeHoleTags(tags, stations, holesPerArea, &map);
    tags.insert(tags.end(), holeTags.begin(), holeTags.end());
    std::vector<BenchRequest> requests;
    for (const BenchTag &tag : tags)
        requests.push_back(tag.OwnRequest());

    std::ofstream tagFile(prefix + ".tags");
    WriteTags(tagFile, tags);
    std::ofstream requestFile(prefix + ".requests");
    WriteRequests(requestFile, requests);
    tagFile.close();
    requestFile.close();
    if (!tagFile || !requestFile) {
        std::cerr << "veltramor_bench_tags: cannot write " << prefix << ".tags and .requests\n";
        return 1;
    }
    if (holesPerArea != 0) {
        std::ofstream holeFile(prefix + ".holes");
        holeFile << map.HolesText() << '\n';
        holeFile.close();
        if (!holeFile) {
            std::cerr << "veltramor_bench_tags: cannot write " << prefix << ".holes\n";
            return 1;
        }
    }
    if (optimumBaud != 0) {
        const OptimumPlan optimum = CostOptimalPlan(tags, static_cast<uint32_t>(optimumBaud), 2000, map);
        std::cout << "requests=" << optimum.requests << " line_ms=" << optimum.lineMs << '\n';
    }
    return 0;
}
