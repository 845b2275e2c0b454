/*
 * Draws line profiles as one SVG string: it settles the value ranges, then writes the frame, the
 * ticks and the series in that order. The ranges must be final before anything is drawn, because X
 * and Y capture them by reference and place the grid, the ticks and the points. EscapeHtml serves
 * the titles and names here as well as the text of the report's other sections. Nothing is kept
 * between calls.
 */
#include "tools/probe/report/ProfilePlot.h"
#include "tools/probe/system/FormatNumbers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/probe/figures/Figure.h"

namespace probe {

namespace {

// In the units of the viewBox. The margins leave a drawing area of 600 - 72 - 16 = 512 by 340 - 34
// - 50 = 256.
constexpr double Width = 600, Height = 340, Left = 72, Right = 16, Top = 34, Bottom = 50;

std::string Number(double v, int digits = 4) { return FormatNumbers(("%." + std::to_string(digits) + "g").c_str(), v); }

}  // namespace

std::string EscapeHtml(const std::string& text) {
    // One pass over the source text, so the ampersand of an entity just written is not escaped
    // again. An apostrophe stays as it is, so attributes filled with the result must use double
    // quotes.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string ProfileSvg(const ProfilePlot& p) {
    // The y range: from the highest value down at most ProfileDecades decades
    double peak = 0, least = HUGE_VAL;
    for (const ProfileSeries& s : p.series)
        for (double v : s.y)
            if (v > 0) peak = std::max(peak, v), least = std::min(least, v);
    // Without a positive value the axis takes the one decade from 0.1 to 1, which keeps the
    // logarithms below finite.
    if (!(peak > 0)) peak = 1, least = 0.1;
    // Both limits are whole decades: a peak of 0.03 gives a top of 0.1, and a least value of 2e-9
    // gives 1e-9, which the limit of six decades then raises to 1e-7.
    double top = std::pow(10.0, std::ceil(std::log10(peak)));
    double bottom = std::max(std::pow(10.0, std::floor(std::log10(least))), top * std::pow(10.0, -ProfileDecades));
    // The limits coincide when the positive values are all the same power of ten. Y divides by the
    // logarithm of their ratio, so a decade is added below.
    if (bottom >= top) bottom = top / 10;
    double x0 = p.x.empty() ? 0 : p.x.front(), x1 = p.x.empty() ? 1 : p.x.back();
    // A single x would make X divide by zero.
    if (!(x1 > x0)) x1 = x0 + 1;
    auto X = [&](double x) { return Left + (x - x0) / (x1 - x0) * (Width - Left - Right); };
    // SVG's y grows downwards, so the top decade lies at the upper margin. With top 0.1 and bottom
    // 1e-7, a value of 1e-4 lies at 34 + 3 / 6 * 256 = 162.
    auto Y = [&](double y) { return Top + (std::log10(top) - std::log10(y)) / std::log10(top / bottom) * (Height - Top - Bottom); };

    std::string svg = "<svg class=\"plot zoomable\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + Number(Width) +
                      " " + Number(Height) + "\" width=\"" + Number(Width) + "\" height=\"" + Number(Height) +
                      "\" role=\"img\"><title>" + EscapeHtml(p.title) + "</title>";
    svg += "<text x=\"" + Number(Left) + "\" y=\"18\" class=\"ptitle\">" + EscapeHtml(p.title) + "</text>";
    svg += "<rect x=\"" + Number(Left) + "\" y=\"" + Number(Top) + "\" width=\"" + Number(Width - Left - Right) +
           "\" height=\"" + Number(Height - Top - Bottom) + "\" fill=\"none\" stroke=\"#888\"/>";
    // Decades on y, as the heat maps' log bars write them, round values on x
    for (double d = top; d >= bottom * 0.999; d /= 10) {
        // The factor 0.999 in the loop's condition keeps the lowest decade when repeated division
        // by ten leaves d a rounding error below bottom.
        std::string y = Number(Y(d));
        svg += "<line x1=\"" + Number(Left - 5) + "\" x2=\"" + Number(Width - Right) + "\" y1=\"" + y + "\" y2=\"" + y +
               "\" stroke=\"#ddd\"/><text x=\"" + Number(Left - 8) + "\" y=\"" + y +
               "\" text-anchor=\"end\" dominant-baseline=\"middle\" class=\"tick\">" +
               FormatDecade(static_cast<int>(std::lround(std::log10(d)))) + "</text>";
    }
    AxisTicks ticks = TicksFor(x0, x1);
    for (std::size_t i = 0; i < ticks.values.size(); ++i) {
        std::string x = Number(X(ticks.values[i]));
        svg += "<line x1=\"" + x + "\" x2=\"" + x + "\" y1=\"" + Number(Height - Bottom) + "\" y2=\"" +
               Number(Height - Bottom + 5) + "\" stroke=\"#333\"/><text x=\"" + x + "\" y=\"" +
               Number(Height - Bottom + 18) + "\" text-anchor=\"middle\" class=\"tick\">" + ticks.labels[i] + "</text>";
    }
    svg += "<text x=\"" + Number((Left + Width - Right) / 2) + "\" y=\"" + Number(Height - 8) +
           "\" text-anchor=\"middle\" class=\"axis\">" + EscapeHtml(p.xName) + "</text>";
    svg += "<text transform=\"translate(14 " + Number((Top + Height - Bottom) / 2) +
           ") rotate(-90)\" text-anchor=\"middle\" class=\"axis\">" + EscapeHtml(p.yName) + "</text>";

    // Each series: a line broken where the value falls below the floor, and hoverable points
    double legendX = Width - Right - 8;
    for (std::size_t k = 0; k < p.series.size(); ++k) {
        const ProfileSeries& s = p.series[k];
        std::string path, points;
        bool pen = false;
        for (std::size_t i = 0; i < s.y.size() && i < p.x.size(); ++i) {
            // The negated comparison catches NaN as well, so a missing value breaks the line like
            // one below the floor.
            if (!(s.y[i] > bottom)) {
                pen = false;
                continue;
            }
            std::string x = Number(X(p.x[i]), 6), y = Number(Y(s.y[i]), 6);
            bool edge = p.firstAtEdge && i == 0;
            if (!edge) path += (pen ? "L" : "M") + x + " " + y;
            // The edge point leaves the pen up, so the next point starts a new stretch with M and
            // is not joined to it.
            pen = !edge;
            std::string at = EscapeHtml(p.xName) + " " + FormatValue(p.x[i]);
            std::string where = edge ? "below " + at + ", drawn at the edge" : at;
            points += "<circle cx=\"" + x + "\" cy=\"" + y + "\" r=\"" + (edge ? "3.5" : "2.5") + "\" " +
                      (edge ? "fill=\"none\" stroke=\"" + s.colour + "\"" : "fill=\"" + s.colour + "\"") + "><title>" +
                      EscapeHtml(s.name) + ": " + where + ", " + FormatValue(s.y[i]) + "</title></circle>";
        }
        svg += "<path d=\"" + path + "\" fill=\"none\" stroke=\"" + s.colour + "\" stroke-width=\"1.5\"" +
               (k > 0 ? " stroke-dasharray=\"5 3\"" : "") + "/>" + points;
        // Legend entries run downwards in series order, 16 units apart: 48, 64, 80.
        std::string ly = Number(Top + 14 + 16 * k);
        svg += "<text x=\"" + Number(legendX) + "\" y=\"" + ly + "\" text-anchor=\"end\" class=\"legend\" fill=\"" +
               s.colour + "\">" + EscapeHtml(s.name) + "</text>";
    }
    return svg + "</svg>";
}

}  // namespace probe
