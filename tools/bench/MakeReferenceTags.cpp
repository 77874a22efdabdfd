// veltramor_bench_tags: writes the scan benchmark's tag list and the requests
// that read each tag on its own.
//
//   veltramor_bench_tags --seed N --count N --stations 1,2,3,4 [--optimum BAUD] PREFIX
//
// writes PREFIX.tags ("station tag" a line) and PREFIX.requests ("station
// function start count" a line). With --optimum it prints the requests and
// the line time of the cost-optimal plan of the tags at BAUD (10-bit
// characters, a 2 ms turn-round): "requests=N line_ms=T". Exit code 0 done, 1 a file could not be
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
              << "\nusage: veltramor_bench_tags --seed N --count N --stations 1,2,3,4 [--optimum BAUD] PREFIX\n";
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    unsigned long seed = 0;
    unsigned long count = 0;
    std::vector<int32_t> stations;
    std::string prefix;
    unsigned long optimumBaud = 0;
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
        } else if (prefix.empty() && !option.empty() && option[0] != '-') {
            prefix = option;
        } else {
            return Usage("unexpected '" + option + "'");
        }
    }
    if (count == 0 || stations.empty() || prefix.empty())
        return Usage("--count, --stations and PREFIX are needed");

    const std::vector<BenchTag> tags = MakeReferenceTags(static_cast<uint32_t>(seed), count, stations);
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
    if (optimumBaud != 0) {
        const OptimumPlan optimum = CostOptimalPlan(tags, static_cast<uint32_t>(optimumBaud), 2000);
        std::cout << "requests=" << optimum.requests << " line_ms=" << optimum.lineMs << '\n';
    }
    return 0;
}
