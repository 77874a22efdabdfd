// The trend chart of a poll (--plot): every tag's values over the run as a
// self-contained SVG (or an HTML page around the same SVG), one panel per
// tag with its own value axis, the time axis shared. A failed read is a gap:
// the line stops and a new one starts at the next value. Texts (names and
// units from a map file) are XML-escaped; no scripts, no external fonts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The most points kept: beyond it every second point is merged into the one
// before and from then on twice as many passes go into one point (a gap in
// any of them stays a gap), so that a poll of days stays small and evenly
// spaced in time.
constexpr size_t kMaxPlotPasses = 20000;
// And at most this many values over all tags (16 bytes each), so that a map
// of thousands of tags keeps fewer points per tag.
constexpr size_t kMaxPlotValues = 2000000;

class TrendPlot {
public:
    struct Series {
        std::string name;
        std::string unit;
    };

    explicit TrendPlot(std::vector<Series> series, size_t maxPasses = kMaxPlotPasses);

    // One pass at `timeMs` from the start: one value per series, none for a
    // failed read (or a value that is not a finite number).
    void AddPass(double timeMs, const std::vector<std::optional<double>> &values);
    size_t Passes() const { return passes; }
    // The points kept: one per pass, until a long run is thinned.
    size_t Points() const { return times.size(); }

    // The chart; `title` above it (the start time, the line).
    std::string Svg(const std::string &title) const;
    std::string Html(const std::string &title) const;

private:
    void Thin();

    std::vector<Series> series;
    size_t maxPasses;
    size_t passes = 0;
    size_t stride = 1;  // passes per point
    size_t merging = 0; // passes already in the last point, of `stride`
    std::vector<double> times;
    std::vector<std::vector<std::optional<double>>> values; // per pass, per series
};

// Text for XML content and attributes: & < > " ' as entities; bytes that are
// no UTF-8 and control characters as '?'.
std::string XmlEscaped(const std::string &text);
