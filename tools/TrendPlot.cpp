/*
 * Gathers a poll's values pass by pass and draws them as an SVG chart, alone or inside an HTML
 * page. AddPass stores a time and a row of optional values for each point; once the points exceed
 * the limit, Thin halves them and the stride doubles, so memory stays bounded however long the run
 * is. Svg only reads this state: it scales each series to its own panel and breaks the line
 * wherever a value is empty. Times and rows change together, so an index into one must keep
 * matching the same index into the other.
 */
#include "tools/TrendPlot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace {

constexpr double kWidth = 960;
constexpr double kLeft = 90;   // room for the value labels
constexpr double kRight = 200; // room for the names
constexpr double kTop = 40;
constexpr double kPanelHeight = 110;
constexpr double kPanelGap = 30;
constexpr double kBottom = 50;

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Six significant digits, for numbers whose size is not known beforehand: 0.00012 stays as it is
// and 1234567 becomes 1.23457e+06, so the text fits the buffer.
std::string Label(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// A tick of the time axis: four digits are enough to tell ticks apart.
std::string Seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

// The length of a well-formed UTF-8 sequence at `at`, 0 when there is none.
size_t Utf8Length(const std::string &text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    // Bytes 80 to C1 and F5 to FF cannot start a well-formed sequence and leave the length at 0.
    // E2 82 AC starts with E2 and gives 3.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    // A sequence cut off by the end of the text is refused here, before its absent bytes are
    // looked at.
    if (length == 0 || at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
    }
    // No overlong three- or four-byte forms, no surrogates, nothing past U+10FFFF.
    if ((lead == 0xE0 && byte(at + 1) < 0xA0) || (lead == 0xED && byte(at + 1) >= 0xA0) ||
        (lead == 0xF0 && byte(at + 1) < 0x90) || (lead == 0xF4 && byte(at + 1) >= 0x90))
        return 0;
    return length;
}

} // namespace

std::string XmlEscaped(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const size_t length = Utf8Length(text, i);
            out += length == 0 ? std::string("?") : text.substr(i, length);
            // A bad byte costs one '?' and one step, so the text after it is still read: the bytes
            // E2 41 become "?A".
            i += length == 0 ? 1 : length;
            continue;
        }
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
        }
        ++i;
    }
    return out;
}

// The size is read through the member because the parameter of the same name has been moved from
// by then; this needs series declared before maxPasses. With 500 series the value limit allows
// 2000000 / 500 = 4000 points.
TrendPlot::TrendPlot(std::vector<Series> series, size_t maxPasses)
    : series(std::move(series)),
      maxPasses(std::max<size_t>(std::min(maxPasses, kMaxPlotValues / std::max<size_t>(this->series.size(), 1)), 2)) {}

// Rows are brought to one entry per series: missing entries become gaps and surplus ones are
// dropped, so the other methods can index a row by series without checking.
void TrendPlot::AddPass(double timeMs, const std::vector<std::optional<double>> &passValues) {
    std::vector<std::optional<double>> kept(series.size());
    for (size_t i = 0; i < kept.size() && i < passValues.size(); ++i) {
        if (passValues[i].has_value() && std::isfinite(*passValues[i]))
            kept[i] = passValues[i];
    }
    // Once thinned, `stride` passes go into one point, so that the whole run
    // keeps one resolution; a gap in any of them is a gap.
    if (merging > 0 && !values.empty()) {
        // The point keeps the time and values of its first pass; later passes can only blank a
        // value. With a stride of 2, the values 5 and 7 leave 5, while 5 and a failed read leave a
        // gap.
        for (size_t s = 0; s < kept.size(); ++s) {
            if (!kept[s].has_value())
                values.back()[s].reset();
        }
    } else {
        times.push_back(timeMs);
        values.push_back(std::move(kept));
    }
    // With a stride of 1 this stays 0, so each pass opens its own point. With 4, one pass opens a
    // point and the next three merge into it.
    merging = (merging + 1) % stride;
    ++passes;
    // With a limit of 4, the fifth pass leaves the points of passes 1, 3 and 5 and raises the
    // stride to 2. The count restarts at 0, so the next pass opens a new point.
    if (times.size() > maxPasses) {
        Thin();
        stride *= 2;
        merging = 0;
    }
}

// Keeps the points at even indexes and carries over the gaps of their right-hand neighbours. With
// an odd number of points the last one has no neighbour and is kept unchanged.
void TrendPlot::Thin() {
    std::vector<double> thinTimes;
    std::vector<std::vector<std::optional<double>>> thinValues;
    for (size_t i = 0; i < times.size(); i += 2) {
        std::vector<std::optional<double>> merged = values[i];
        if (i + 1 < times.size()) {
            for (size_t s = 0; s < merged.size(); ++s) {
                if (!values[i + 1][s].has_value())
                    merged[s].reset();
            }
        }
        thinTimes.push_back(times[i]);
        thinValues.push_back(std::move(merged));
    }
    times = std::move(thinTimes);
    values = std::move(thinValues);
}

std::string TrendPlot::Svg(const std::string &title) const {
    const double plotWidth = kWidth - kLeft - kRight;
    const double height = kTop + static_cast<double>(series.size()) * (kPanelHeight + kPanelGap) + kBottom;
    const double t0 = times.empty() ? 0 : times.front();
    // The axis spans at least 1 ms, so the division in x below cannot be by zero with no pass or
    // just one.
    const double t1 = times.empty() ? 1 : std::max(times.back(), t0 + 1);
    const auto x = [&](double t) { return kLeft + (t - t0) / (t1 - t0) * plotWidth; };

    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << Number(kWidth) << "\" height=\"" << Number(height)
        << "\" viewBox=\"0 0 " << Number(kWidth) << ' ' << Number(height)
        << "\" font-family=\"sans-serif\" font-size=\"12\" data-t0-ms=\"" << Label(t0) << "\" data-t1-ms=\""
        << Label(t1) << "\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text x=\"" << Number(kLeft) << "\" y=\"24\" font-size=\"14\">" << XmlEscaped(title) << "</text>\n";
    static const char *const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b"};
    for (size_t s = 0; s < series.size(); ++s) {
        const double top = kTop + static_cast<double>(s) * (kPanelHeight + kPanelGap);
        double low = 0;
        double high = 0;
        // Lets the first value set both bounds. Starting from 0 instead would force zero into the
        // axis of a tag that stays around 200.
        bool any = false;
        for (const auto &pass : values) {
            if (!pass[s].has_value())
                continue;
            low = any ? std::min(low, *pass[s]) : *pass[s];
            high = any ? std::max(high, *pass[s]) : *pass[s];
            any = true;
        }
        // Without the margin a flat series would divide by zero in y below. A constant 200 gets a
        // margin of 10, so the axis runs from 190 to 210 and the line sits 55 below the panel's
        // top. A series with only gaps gets -1 to 1.
        if (high - low < 1e-12 * std::max(1.0, std::fabs(high))) {
            // A flat line sits in the middle of its panel.
            const double margin = std::max(1.0, std::fabs(high) * 0.05);
            low -= margin;
            high += margin;
        }
        // SVG's y grows downwards, so the highest value maps to the panel's top edge.
        const auto y = [&](double v) { return top + (high - v) / (high - low) * kPanelHeight; };
        // The colours repeat after six series: the seventh is drawn in the first one's colour
        // again.
        const std::string colour = kColours[s % (sizeof kColours / sizeof kColours[0])];
        const Series &one = series[s];
        svg << "<g class=\"tag\" data-name=\"" << XmlEscaped(one.name) << "\" data-unit=\"" << XmlEscaped(one.unit)
            << "\" data-min=\"" << Label(low) << "\" data-max=\"" << Label(high) << "\" data-top=\"" << Number(top)
            << "\" data-height=\"" << Number(kPanelHeight) << "\">\n"
            << "<rect x=\"" << Number(kLeft) << "\" y=\"" << Number(top) << "\" width=\"" << Number(plotWidth)
            << "\" height=\"" << Number(kPanelHeight) << "\" fill=\"none\" stroke=\"#bbbbbb\"/>\n"
            << "<text x=\"" << Number(kLeft - 6) << "\" y=\"" << Number(top + 10) << "\" text-anchor=\"end\">"
            << XmlEscaped(Label(high)) << "</text>\n"
            << "<text x=\"" << Number(kLeft - 6) << "\" y=\"" << Number(top + kPanelHeight) << "\" text-anchor=\"end\">"
            << XmlEscaped(Label(low)) << "</text>\n"
            << "<text x=\"" << Number(kLeft + plotWidth + 8) << "\" y=\"" << Number(top + 16) << "\" fill=\"" << colour
            << "\">" << XmlEscaped(one.name) << "</text>\n";
        if (!one.unit.empty())
            svg << "<text x=\"" << Number(kLeft + plotWidth + 8) << "\" y=\"" << Number(top + 32) << "\">"
                << XmlEscaped(one.unit) << "</text>\n";
        // One polyline per run of values between gaps; a lone value a dot.
        std::vector<std::pair<double, double>> run;
        // An empty run draws nothing, so several gaps in a row are harmless.
        const auto flush = [&]() {
            if (run.size() == 1)
                svg << "<circle cx=\"" << Number(run[0].first) << "\" cy=\"" << Number(run[0].second)
                    << "\" r=\"2\" fill=\"" << colour << "\"/>\n";
            if (run.size() >= 2) {
                svg << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"1.5\" points=\"";
                for (size_t i = 0; i < run.size(); ++i)
                    svg << (i == 0 ? "" : " ") << Number(run[i].first) << ',' << Number(run[i].second);
                svg << "\"/>\n";
            }
            run.clear();
        };
        for (size_t p = 0; p < times.size(); ++p) {
            if (values[p][s].has_value())
                run.emplace_back(x(times[p]), y(*values[p][s]));
            else
                flush();
        }
        // A run that reaches the last point has no gap after it to draw it.
        flush();
        svg << "</g>\n";
    }
    // The time axis, in seconds from the first pass.
    const double axis = kTop + static_cast<double>(series.size()) * (kPanelHeight + kPanelGap) - kPanelGap + 16;
    // Five ticks at the quarters of the span: a run of 8000 ms shows 0, 2, 4, 6 and 8 s.
    for (int tick = 0; tick <= 4; ++tick) {
        const double t = t0 + (t1 - t0) * tick / 4.0;
        svg << "<text x=\"" << Number(x(t)) << "\" y=\"" << Number(axis) << "\" text-anchor=\"middle\">"
            << XmlEscaped(Seconds((t - t0) / 1000.0)) << " s</text>\n";
    }
    svg << "<text x=\"" << Number(kLeft + plotWidth / 2) << "\" y=\"" << Number(axis + 20)
        << "\" text-anchor=\"middle\">time since the first pass</text>\n</svg>\n";
    return svg.str();
}

// The title goes to Svg unescaped, since Svg escapes it itself; passing the escaped text would
// show entities in the chart.
std::string TrendPlot::Html(const std::string &title) const {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + XmlEscaped(title) +
           "</title></head>\n<body>\n" + Svg(title) + "</body></html>\n";
}
