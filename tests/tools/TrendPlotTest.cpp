// The trend chart: gaps split a tag's line, texts are escaped, a long run is
// thinned without losing its gaps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/TrendPlot.h"

namespace {

// Overlapping hits would count too, as the search resumes one character past the last one. The
// parts sought here open with a character they hold only once, so they cannot overlap.
size_t Count(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(TrendPlot, AFailedReadStartsANewLine) {
    TrendPlot plot(std::vector<TrendPlot::Series>{{"speed", "rpm"}, {"level", ""}});
    plot.AddPass(0, {1.0, 5.0});
    plot.AddPass(100, {2.0, 5.0});
    plot.AddPass(200, {std::nullopt, 5.0});
    plot.AddPass(300, {3.0, 5.0});
    plot.AddPass(400, {4.0, std::nullopt});
    // The gap that ends speed must add no shape of its own. The 6 of level has no neighbour to
    // draw a line to, so only a dot makes it visible.
    plot.AddPass(500, {std::nullopt, 6.0});
    const std::string svg = plot.Svg("t");
    // speed: 1 2 | 3 4 as two lines; level: 5 5 5 as one line and 6 alone as a dot.
    EXPECT_EQ(Count(svg, "<polyline"), 3u) << svg;
    EXPECT_EQ(Count(svg, "<circle"), 1u) << svg;
    EXPECT_NE(svg.find("font-family=\"sans-serif\""), std::string::npos);
    EXPECT_EQ(svg.find("<script"), std::string::npos);
}

TEST(TrendPlot, TextsAreEscaped) {
    EXPECT_EQ(XmlEscaped("a<b>&\"c\"'d'"), "a&lt;b&gt;&amp;&quot;c&quot;&apos;d&apos;");
    // The literals are split because a hex escape takes in all hex digits that follow, so the C
    // would become part of \xB0.
    EXPECT_EQ(XmlEscaped("\xC2\xB0"
                         "C"),
              "\xC2\xB0"
              "C"); // UTF-8 stays
    // A control character, a byte UTF-8 never uses and a lead byte without its continuation each
    // become one question mark.
    EXPECT_EQ(XmlEscaped("a\x01\xFF\xC2"), "a???");
    TrendPlot plot(std::vector<TrendPlot::Series>{{"<evil>&", "\"u\""}});
    plot.AddPass(0, {1.0});
    // The title comes from outside as well, so it must be escaped like the series names and units.
    const std::string html = plot.Html("</title><script>");
    EXPECT_EQ(html.find("<evil>"), std::string::npos);
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_NE(html.find("&lt;evil&gt;&amp;"), std::string::npos);
    EXPECT_NE(html.find("&quot;u&quot;"), std::string::npos);
}

TEST(TrendPlot, ALongRunIsThinnedAndKeepsItsGaps) {
    TrendPlot plot(std::vector<TrendPlot::Series>{{"x", ""}}, 100);
    // The only gap is at an odd pass: thinning that simply kept every second pass from 0 would
    // skip 501 and join 500 to 502.
    for (int pass = 0; pass < 1000; ++pass)
        plot.AddPass(pass * 10.0, {pass == 501 ? std::optional<double>() : std::optional<double>(pass)});
    // Passes counts what was added, Points what is still held after thinning.
    EXPECT_EQ(plot.Passes(), 1000u);
    EXPECT_LE(plot.Points(), 100u);
    EXPECT_GE(plot.Points(), 50u);
    EXPECT_EQ(Count(plot.Svg("t"), "<polyline"), 2u); // the gap is still there
}

} // namespace
