// poll --watch: changed values are marked, a terminal gets the table redrawn
// in place, anything else plain lines.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/TagRecords.h"
#include "tools/WatchView.h"

namespace {

HostTag Tag(const std::string &label) {
    HostTag tag;
    tag.label = label;
    tag.dataType = DT_SHORT;
    tag.stationText = "1";
    tag.station = 1;
    return tag;
}

// Fills ShortValue because Tag declares its tags as DT_SHORT; the two must stay in step.
TagReading Reading(int32_t value) {
    TagReading reading;
    reading.ok = true;
    reading.value.ShortValue = value;
    reading.status = "OK";
    return reading;
}

TEST(WatchView, MarksWhatChangedAndRedrawsOnlyOnATerminal) {
    const std::vector<HostTag> tags{Tag("4x1"), Tag("4x2")};
    PollStatistics statistics(true);
    // Each mode gets a view of its own, so its first pass has no earlier values to compare with,
    // although the statistics are shared.
    for (const bool terminal : {false, true}) {
        std::ostringstream out;
        WatchView view(out, terminal, false, false);
        view.Pass(1, tags, {Reading(10), Reading(20)}, 2, 1.0, statistics);
        const std::string first = out.str();
        // The first asterisk of the output must be the one in the legend, one character after its
        // bracket; a marked value above the legend would be found earlier.
        EXPECT_EQ(first.find('*'), first.find("(* changed") + 1) << "nothing is marked in the first pass:\n" << first;
        // Emptied so that the checks below see the second pass alone.
        out.str("");
        view.Pass(2, tags, {Reading(11), Reading(20)}, 2, 1.0, statistics);
        const std::string second = out.str();
        EXPECT_NE(second.find("  4x1             short  11*"), std::string::npos) << second;
        // The blank after 20 stands where the asterisk would be.
        EXPECT_NE(second.find("  4x2             short  20 "), std::string::npos) << second;
        EXPECT_NE(second.find("status: pass 2"), std::string::npos) << second;
        EXPECT_EQ(second.find('\x1b') != std::string::npos, terminal) << second;
        if (terminal) {
            // The redraw starts by moving the cursor home, and the erase to the end of the screen
            // removes what a longer earlier table left behind.
            EXPECT_EQ(second.rfind("\x1b[H", 0), 0u);
            EXPECT_NE(second.find("\x1b[J"), std::string::npos);
        }
    }
}

} // namespace
