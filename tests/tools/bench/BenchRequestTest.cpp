/*
 * Checks the text form of bench requests, one per line as station, function, first address and
 * count, by writing and reading it back and by feeding the reader lines it must refuse.
 */
#include "tools/bench/BenchRequest.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(BenchRequestFile, WrittenRequestsReadBackTheSame) {
    // The third request sits at the limit: address 65535 with a count of 1 ends exactly at the
    // last address.
    const std::vector<BenchRequest> requests{{1, 1, 14, 121}, {4, 3, 0, 34}, {255, 4, 65535, 1}, {0, 2, 7, 8}};
    std::stringstream file;
    WriteRequests(file, requests);
    EXPECT_EQ(file.str().substr(0, 11), "1 1 14 121\n");
    std::vector<BenchRequest> read;
    std::string error;
    ASSERT_TRUE(ReadRequests(file, &read, &error)) << error;
    EXPECT_EQ(read, requests);
}

TEST(BenchRequestFile, ALineThatIsNoReadRequestIsRefusedWithItsNumber) {
    const char *const bad[] = {
        "1 5 0 1",     // a write function
        "1 0 0 1",     // no function
        "256 3 0 1",   // no station
        "1 3 65536 1", // past the address space
        "1 3 65535 2", // runs past it
        "1 3 0 0",     // nothing to read
        "1 3 0",       // a field missing
        "1 3 0 1 9",   // one too many
        "a 3 0 1",
    };
    for (const char *line : bad) {
        // A good line and an empty one come first, so the bad line is number 3 only if empty lines
        // are counted.
        std::istringstream file(std::string("1 3 0 1\n\n") + line + "\n");
        std::vector<BenchRequest> read{{9, 9, 9, 9}};
        std::string error;
        EXPECT_FALSE(ReadRequests(file, &read, &error)) << line;
        EXPECT_NE(error.find("line 3"), std::string::npos) << error;
        EXPECT_EQ(read.size(), 1u) << "the list is left alone: " << line;
    }
}

} // namespace
