/*
 * Checks the seeded generator of the bench's tag list and the request each tag stands for. Lists
 * are compared through the text WriteTags gives them, and their structure is checked on the tags
 * themselves: stations in order, areas, and the distance between neighbours. The last test ties a
 * tag's text to the Modbus request that reads it alone.
 */
#include "tools/bench/ReferenceTags.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <tuple>

namespace {

const std::vector<int32_t> kStations{1, 2, 3, 4};

TEST(ReferenceTags, TheSameSeedGivesTheSameListAndAnotherSeedAnotherOne) {
    std::ostringstream first, again, other;
    WriteTags(first, MakeReferenceTags(12, 200, kStations));
    WriteTags(again, MakeReferenceTags(12, 200, kStations));
    WriteTags(other, MakeReferenceTags(13, 200, kStations));
    EXPECT_EQ(first.str(), again.str());
    EXPECT_NE(first.str(), other.str());
}

// The figures in the README were measured on this list; a change to the
// generator makes them incomparable, so it must be a deliberate one.
TEST(ReferenceTags, SeedTwelveIsTheListTheReadmeFiguresWereMeasuredOn) {
    // In a tag's text the digit before the x is the area and the number after it is decimal, so
    // 0x15 is element 15 of area 0 and no hex number.
    const std::vector<BenchTag> tags = MakeReferenceTags(12, 200, kStations);
    std::ostringstream text;
    WriteTags(text, std::vector<BenchTag>(tags.begin(), tags.begin() + 3));
    EXPECT_EQ(text.str(), "1 0x15:bit\n1 0x26:bit\n1 0x38:bit\n");
    size_t floats = 0;
    for (const BenchTag &tag : tags)
        floats += tag.pair ? 1 : 0;
    EXPECT_EQ(floats, 25u);
}

TEST(ReferenceTags, EveryStationHasEveryAreaWithGapsOfOneToTwelveInOrder) {
    const std::vector<BenchTag> tags = MakeReferenceTags(12, 200, kStations);
    ASSERT_EQ(tags.size(), 200u);
    std::set<std::pair<int32_t, char>> seen;
    // Kept per station and area, as elements are numbered separately in each; it holds the last
    // element the previous tag covers.
    std::map<std::pair<int32_t, char>, uint32_t> lastElement;
    for (size_t i = 0; i < tags.size(); ++i) {
        const BenchTag &tag = tags[i];
        SCOPED_TRACE(std::to_string(tag.station) + " " + tag.Text());
        EXPECT_TRUE(tag.station >= 1 && tag.station <= 4);
        EXPECT_TRUE(tag.area == '0' || tag.area == '3' || tag.area == '4');
        // Area 0 holds single bits, so a float, which needs two registers, cannot lie there.
        EXPECT_FALSE(tag.area == '0' && tag.pair);
        const auto key = std::make_pair(tag.station, tag.area);
        const auto last = lastElement.find(key);
        if (last != lastElement.end()) {
            EXPECT_GE(tag.element, last->second + 1);
            EXPECT_LE(tag.element, last->second + 12);
        }
        // A float covers two elements: one at 10 ends at 11, so the next tag may start from 12 to
        // 23.
        lastElement[key] = tag.element + (tag.pair ? 1 : 0);
        seen.insert(key);
        if (i > 0) {
            const BenchTag &before = tags[i - 1];
            EXPECT_LE(before.station, tag.station);
        }
    }
    // Four stations with three areas each.
    EXPECT_EQ(seen.size(), 12u);
}

TEST(ReferenceTags, EachTagNamesTheRequestThatReadsItAlone) {
    struct Case {
        BenchTag tag;
        const char *text;
        BenchRequest request;
    };
    // Elements count from 1 and addresses from 0, so 4x10 is read at address 9. Areas 0, 3 and 4
    // are read by functions 1, 4 and 3. The float at 65535 takes addresses 65534 and 65535, the
    // last two there are.
    const Case cases[] = {
        {{2, '0', 5, false}, "0x5:bit", {2, 1, 4, 1}},
        {{3, '3', 7, true}, "3x7:float", {3, 4, 6, 2}},
        {{1, '4', 10, false}, "4x10:short", {1, 3, 9, 1}},
        {{4, '4', 65535, true}, "4x65535:float", {4, 3, 65534, 2}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.tag.Text(), c.text);
        EXPECT_EQ(c.tag.OwnRequest(), c.request) << c.text;
    }
}

} // namespace
