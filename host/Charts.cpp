// The sample charts of the dashboard's chart frames, drawn as SVG (see Charts.h).
#include "host/Charts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "platform/Escape.h"
#include "platform/Strings.h"

namespace host {

namespace {

// One bar, slice or point of a chart, with its label and its value.
struct TSample {
    const char* label;
    double value;
};

// The reports' series colours.
constexpr const char* kColors[] = {"#5BA29E", "#C2522F", "#E49307", "#F3E548", "#AFA0A4", "#C6A482", "#8A774F"};
// Every drawing is laid out in this 320 by 200 box, which the svg element's viewBox scales to its
// frame.
constexpr double kWidth = 320, kHeight = 200;

// Fixed sample series. kStages serves both the Skew columns and the Funnel.
const std::vector<TSample> kOutcomes = {{"Won", 45}, {"Lost", 25}, {"Open", 30}};
const std::vector<TSample> kStages = {
    {"Prospect", 8}, {"Qualified", 6}, {"Proposal", 4}, {"Negotiation", 3}, {"Closed", 2}};
const std::vector<TSample> kSources = {{"Web", 14}, {"Referral", 9}, {"Trade show", 6}, {"Cold call", 4}};
const std::vector<TSample> kQuarters = {{"Q1", 12}, {"Q2", 19}, {"Q3", 15}, {"Q4", 23}};
const std::vector<TSample> kMonths = {{"1", 2}, {"2", 5.5}, {"3", 4}, {"4", 7}, {"5", 6.5}, {"6", 9}};
constexpr double kGaugePercent = 52;

// Coordinates keep one decimal, so 100 is written as "100.0" and 136.304 as "136.3".
std::string Num(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// A value as a label shows it: "45", "5.5".
std::string Value(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Colours repeat after seven, so an eighth sample takes the first colour again.
const char* Color(std::size_t i) { return kColors[i % std::size(kColors)]; }

// The text is escaped with HtmlText before it goes into the SVG.
std::string Text(double x, double y, std::string_view text, const char* anchor = "middle")
{
    return "<text x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" text-anchor=\"" + anchor + "\">" +
           platform::HtmlText(std::string(text)) + "</text>";
}

std::string Rect(double x, double y, double w, double h, const char* color)
{
    return "<rect x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" width=\"" + Num(w) + "\" height=\"" + Num(h) +
           "\" fill=\"" + color + "\"/>";
}

// The search starts from 0, so the result is never negative.
double Largest(const std::vector<TSample>& samples)
{
    double largest = 0;
    for (const TSample& s : samples) largest = std::max(largest, s.value);
    return largest;
}

// Slices start at the top (-π/2) and run clockwise on screen because SVG's y axis points down. For
// kOutcomes the total is 100, so Won takes a sweep of 0.9π and its arc uses the small-arc flag 0.
// Only a sweep above π sets the flag to 1.
std::string Pie(const std::vector<TSample>& samples)
{
    double total = 0;
    for (const TSample& s : samples) total += s.value;
    const double cx = 100, cy = 100, r = 85;
    double angle = -std::numbers::pi / 2;
    std::string out;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double sweep = 2 * std::numbers::pi * samples[i].value / total;
        const double end = angle + sweep;
        out += "<path d=\"M" + Num(cx) + " " + Num(cy) + " L" + Num(cx + r * std::cos(angle)) + " " +
               Num(cy + r * std::sin(angle)) + " A" + Num(r) + " " + Num(r) + " 0 " +
               (sweep > std::numbers::pi ? "1" : "0") + " 1 " + Num(cx + r * std::cos(end)) + " " +
               Num(cy + r * std::sin(end)) + " Z\" fill=\"" + Color(i) + "\"/>";
        // The legend sits right of the pie, one row every 20 units from y 40. The text's baseline
        // is 9 below its square.
        out += Rect(210, 40 + 20.0 * i, 10, 10, Color(i)) +
               Text(226, 49 + 20.0 * i, std::string(samples[i].label) + " " + Value(samples[i].value), "start");
        angle = end;
    }
    return out;
}

// Bars standing on the axis, each of its own colour when vary, else of the first.
std::string Columns(const std::vector<TSample>& samples, bool vary)
{
    // Bars rise from y 180 up to at most y 15, in equal slots of 300/n. For kQuarters each slot is
    // 75 wide, Q4 (23, the largest) is 165 high, and Q2 is 165·19/23 ≈ 136.3 high.
    const double base = kHeight - 20, top = 15, step = (kWidth - 20) / static_cast<double>(samples.size());
    const double largest = Largest(samples);
    std::string out = "<line x1=\"10\" y1=\"" + Num(base) + "\" x2=\"" + Num(kWidth - 10) + "\" y2=\"" + Num(base) +
                      "\" stroke=\"#999\"/>";
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double h = (base - top) * samples[i].value / largest, x = 10 + step * static_cast<double>(i);
        // A bar fills the middle 70 % of its slot, with 15 % free on each side. Its value sits 3
        // units above its top.
        out += Rect(x + step * 0.15, base - h, step * 0.7, h, Color(vary ? i : 0)) +
               Text(x + step / 2, base - h - 3, Value(samples[i].value)) +
               Text(x + step / 2, base + 13, samples[i].label);
    }
    return out;
}

std::string Rows(const std::vector<TSample>& samples)
{
    // Rows share 190 units of height, and labels end at x 70, left of the bars. For kSources each
    // row is 47.5 high, Web (14) is 210 wide and Cold call (4) is 60 wide.
    const double left = 75, step = (kHeight - 10) / static_cast<double>(samples.size()), largest = Largest(samples);
    std::string out;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double w = (kWidth - left - 35) * samples[i].value / largest, y = 5 + step * static_cast<double>(i);
        out += Text(left - 5, y + step / 2 + 4, samples[i].label, "end") +
               Rect(left, y + step * 0.15, w, step * 0.7, Color(i)) +
               Text(left + w + 4, y + step / 2 + 4, Value(samples[i].value), "start");
    }
    return out;
}

std::string Funnel(const std::vector<TSample>& samples)
{
    // Each band is a trapezoid centred on x 110, whose top width is its own share of 200 and whose
    // bottom width is the next band's share. For kStages, Prospect narrows from 200 to 150, and
    // the last band, Closed, narrows from 50 to 60 % of itself, 30.
    const double cx = 110, full = 200, step = (kHeight - 10) / static_cast<double>(samples.size());
    const double largest = Largest(samples);
    std::string out;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double w = full * samples[i].value / largest;
        const double next = i + 1 < samples.size() ? full * samples[i + 1].value / largest : w * 0.6;
        // The band ends 2 units before its slot does, which leaves a gap between bands.
        const double y = 5 + step * static_cast<double>(i), bottom = y + step - 2;
        out += "<polygon points=\"" + Num(cx - w / 2) + "," + Num(y) + " " + Num(cx + w / 2) + "," + Num(y) + " " +
               Num(cx + next / 2) + "," + Num(bottom) + " " + Num(cx - next / 2) + "," + Num(bottom) + "\" fill=\"" +
               Color(i) + "\"/>";
        out += Text(cx + full / 2 + 8, y + step / 2 + 4, std::string(samples[i].label) + " " + Value(samples[i].value),
                    "start");
    }
    return out;
}

std::string Line(const std::vector<TSample>& samples)
{
    // Points span x 25 to 305 in n-1 equal steps. For kMonths the step is 56.
    const double base = kHeight - 20, left = 25, step = (kWidth - left - 15) / static_cast<double>(samples.size() - 1);
    const double largest = Largest(samples);
    std::string points, marks;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The largest value reaches y 15 and zero lies on the axis at 180. For kMonths, 9 is at y
        // 15 and 2 is at 180 − 165·2/9 ≈ 143.3.
        const double x = left + step * static_cast<double>(i), y = base - (base - 15) * samples[i].value / largest;
        points += (points.empty() ? "" : " ") + Num(x) + "," + Num(y);
        marks += "<circle cx=\"" + Num(x) + "\" cy=\"" + Num(y) + "\" r=\"3\" fill=\"" + Color(0) + "\"/>" +
                 Text(x, base + 13, samples[i].label);
    }
    return "<line x1=\"" + Num(left) + "\" y1=\"" + Num(base) + "\" x2=\"" + Num(kWidth - 10) + "\" y2=\"" + Num(base) +
           "\" stroke=\"#999\"/><polyline points=\"" + points + "\" fill=\"none\" stroke=\"" + Color(0) +
           "\" stroke-width=\"2\"/>" + marks;
}

std::string Gauge(double percent)
{
    // The dial is the upper half of a circle of radius 110 centred at (160, 150). At 52 % the
    // angle is 0.48π, so the needle leans just right of upright.
    const double cx = kWidth / 2, cy = 150, r = 110;
    const double angle = std::numbers::pi * (1 - percent / 100);  // 180 degrees at 0 %, 0 at 100 %
    const auto arc = [&](double from, double to, const char* color) {
        return "<path d=\"M" + Num(cx + r * std::cos(from)) + " " + Num(cy - r * std::sin(from)) + " A" + Num(r) + " " +
               Num(r) + " 0 0 1 " + Num(cx + r * std::cos(to)) + " " + Num(cy - r * std::sin(to)) +
               "\" fill=\"none\" stroke=\"" + color + "\" stroke-width=\"18\"/>";
    };
    // The coloured arc runs from the left end to the needle and the grey arc from the needle to
    // the right end. Both use sweep flag 1, so they pass over the top. The needle stops 25 units
    // short of the arc.
    return arc(std::numbers::pi, angle, Color(0)) + arc(angle, 0, "#D7DDE3") + "<line x1=\"" + Num(cx) + "\" y1=\"" +
           Num(cy) + "\" x2=\"" + Num(cx + (r - 25) * std::cos(angle)) + "\" y2=\"" +
           Num(cy - (r - 25) * std::sin(angle)) + "\" stroke=\"#333\" stroke-width=\"3\"/>" +
           Text(cx, cy + 30, Value(percent) + " %");
}

}  // namespace

std::string SampleChart(std::string_view page)
{
    std::string drawing;
    // An unknown page returns "" at once, before any svg element is built.
    if (platform::SameText(page, "Pie.asp"))
        drawing = Pie(kOutcomes);
    else if (platform::SameText(page, "Bar.asp"))
        drawing = Columns(kQuarters, false);
    else if (platform::SameText(page, "Skew.asp"))
        drawing = Columns(kStages, true);
    else if (platform::SameText(page, "categoryHorizontalBar.asp"))
        drawing = Rows(kSources);
    else if (platform::SameText(page, "Funnel.asp"))
        drawing = Funnel(kStages);
    else if (platform::SameText(page, "Lines.asp"))
        drawing = Line(kMonths);
    else if (platform::SameText(page, "Gauge.asp"))
        drawing = Gauge(kGaugePercent);
    else
        return "";
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + Num(kWidth) + " " + Num(kHeight) +
           "\" width=\"100%\" height=\"100%\" font-family=\"sans-serif\" font-size=\"10\" fill=\"#222\">" + drawing +
           "</svg>";
}

}  // namespace host
