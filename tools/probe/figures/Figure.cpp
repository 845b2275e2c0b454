#include "tools/probe/figures/Figure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>

namespace probe {

namespace {

constexpr double TitleSize = 17, LabelSize = 14, TickSize = 12;
constexpr int TitleLineHeight = 22, DetailLineHeight = 18;
constexpr int AxisRoom = 80;     // left of a panel: beta's tick labels and name
constexpr int BelowRoom = 48;    // under a panel: alpha's tick labels and name
constexpr int CaptionRoom = 30;  // above a panel: its caption
constexpr int BarWidth = 18, BarRoom = 124, TickLength = 5;
constexpr Rgb Ink{30, 30, 30}, Frame{90, 90, 90}, ZeroMark{0, 110, 200};

// A value placed on a colour scale: t from 0 (bottom) to 1 (top).
struct Scale {
    ColourScale kind = ColourScale::Linear;
    double lo = 0, hi = 1;
    double Place(double v) const {
        if (kind == ColourScale::Log) {
            if (!(v > lo)) return 0.0;
            return std::clamp(std::log10(v / lo) / std::log10(hi / lo), 0.0, 1.0);
        }
        return hi > lo ? std::clamp((v - lo) / (hi - lo), 0.0, 1.0) : 0.0;
    }
};

Scale MagnitudeScale(ColourScale kind, double peak) {
    if (!(peak > 0)) peak = 1;
    if (kind == ColourScale::Log) return {kind, peak * std::pow(10.0, -LogDecades), peak};
    return {kind, 0.0, peak};
}

std::string FormatTick(double value, double step) {
    int decimals = std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, std::fabs(value) < step * 1e-6 ? 0.0 : value);
    std::string s = text;
    if (s[0] == '-') s.replace(0, 1, "\u2212");
    return s;
}

// A power of ten as text: 1, 10, 100, 1000, else 10 with a superscript exponent.
std::string FormatDecade(int exponent) {
    if (exponent >= 0 && exponent <= 3) return std::to_string(static_cast<int>(std::pow(10, exponent)));
    static const char* digits[] = {"\u2070", "\u00b9", "\u00b2", "\u00b3", "\u2074",
                                   "\u2075", "\u2076", "\u2077", "\u2078", "\u2079"};
    std::string s = "10";
    if (exponent < 0) s += "\u207b";
    for (char c : std::to_string(std::abs(exponent))) s += digits[c - '0'];
    return s;
}

// A panel's size in pixels: equal units on both axes where it fits.
void PanelSize(const OffsetHistogram& h, int* width, int* height) {
    double aSpan = h.alphaMax - h.alphaMin, bSpan = h.betaMax - h.betaMin;
    if (aSpan >= bSpan) {
        *width = PanelSide;
        *height = std::max(MinPanelSide, static_cast<int>(std::lround(PanelSide * bSpan / aSpan)));
    } else {
        *height = PanelSide;
        *width = std::max(MinPanelSide, static_cast<int>(std::lround(PanelSide * aSpan / bSpan)));
    }
}

// Draw the cells, frame, ticks, axis names and zero marks of one panel.
void DrawPanel(Canvas& c, int left, int top, int width, int height, const OffsetHistogram& h,
               const std::function<Rgb(double)>& colourOf, const std::string& caption) {
    for (int py = 0; py < height; ++py)
        for (int px = 0; px < width; ++px) {
            // Beta rises upwards: the top row of pixels is the highest beta
            double alpha = h.alphaMin + (px + 0.5) / width * (h.alphaMax - h.alphaMin);
            double beta = h.betaMax - (py + 0.5) / height * (h.betaMax - h.betaMin);
            int a, b;
            if (h.CellOf(alpha, beta, &a, &b)) c.Set(left + px, top + py, colourOf(h.at(a, b)));
        }
    c.FrameRect(left, top, left + width, top + height, Frame);
    c.DrawText(caption, left, top - CaptionRoom / 2, LabelSize, Ink);

    // Ticks outside the frame, alpha along the bottom and beta along the left
    auto xOf = [&](double alpha) { return left + (alpha - h.alphaMin) / (h.alphaMax - h.alphaMin) * width; };
    auto yOf = [&](double beta) { return top + (h.betaMax - beta) / (h.betaMax - h.betaMin) * height; };
    std::vector<double> aTicks = RoundTicks(h.alphaMin, h.alphaMax, width >= 250 ? 5 : 3);
    std::vector<double> bTicks = RoundTicks(h.betaMin, h.betaMax, height >= 250 ? 5 : 3);
    double aStep = aTicks.size() > 1 ? aTicks[1] - aTicks[0] : h.alphaMax - h.alphaMin;
    double bStep = bTicks.size() > 1 ? bTicks[1] - bTicks[0] : h.betaMax - h.betaMin;
    for (double t : aTicks) {
        int x = static_cast<int>(std::lround(xOf(t)));
        c.FillRect(x, top + height + 1, x + 1, top + height + 1 + TickLength, Ink);
        c.DrawText(FormatTick(t, aStep), x, top + height + 14, TickSize, Ink, Align::Centre);
    }
    for (double t : bTicks) {
        int y = static_cast<int>(std::lround(yOf(t)));
        c.FillRect(left - 1 - TickLength, y, left - 1, y + 1, Ink);
        c.DrawText(FormatTick(t, bStep), left - 3 - TickLength, y, TickSize, Ink, Align::Right);
    }
    c.DrawText("\u03b1 (direction cosine)", left + width / 2, top + height + 36, LabelSize, Ink, Align::Centre);
    c.DrawText("\u03b2", left - AxisRoom + 20, top + height / 2, LabelSize, Ink, Align::Left);

    // Alpha = 0 and beta = 0: triangles pointing in from above and from the right,
    // outside the frame (the ticks below and to the left mark zero as well)
    auto triangle = [&](int x, int y, int dx, int dy) {
        for (int k = 0; k < 6; ++k)
            for (int s = -k; s <= k; ++s) c.Set(x - dx * k + (dx == 0 ? s : 0), y - dy * k + (dy == 0 ? s : 0), ZeroMark);
    };
    if (h.alphaMin < 0 && h.alphaMax > 0) {
        int x = static_cast<int>(std::lround(xOf(0)));
        triangle(x, top - 2, 0, 1);
    }
    if (h.betaMin < 0 && h.betaMax > 0) {
        int y = static_cast<int>(std::lround(yOf(0)));
        triangle(left + width + 1, y, -1, 0);
    }
}

// A vertical colour bar with its ticks and the name of what it measures.
void DrawBar(Canvas& c, int left, int top, int height, const Scale& scale, const std::function<Rgb(double)>& ramp,
             const std::vector<std::string>& caption, bool symmetric) {
    for (int py = 0; py < height; ++py) {
        double t = 1.0 - (py + 0.5) / height;
        c.FillRect(left, top + py, left + BarWidth, top + py + 1, ramp(t));
    }
    c.FrameRect(left, top, left + BarWidth, top + height, Frame);
    auto tick = [&](double t, const std::string& label) {
        int y = top + static_cast<int>(std::lround((1.0 - t) * height));
        c.FillRect(left + BarWidth + 1, y, left + BarWidth + 1 + TickLength, y + 1, Ink);
        c.DrawText(label, left + BarWidth + 4 + TickLength, y, TickSize, Ink);
    };
    if (scale.kind == ColourScale::Log) {
        for (int e = static_cast<int>(std::ceil(std::log10(scale.lo) - 1e-9));
             e <= static_cast<int>(std::floor(std::log10(scale.hi) + 1e-9)); ++e)
            tick(scale.Place(std::pow(10.0, e) * (1 + 1e-12)), FormatDecade(e));
    } else {
        std::vector<double> ticks = RoundTicks(scale.lo, scale.hi, 5);
        double step = ticks.size() > 1 ? ticks[1] - ticks[0] : scale.hi - scale.lo;
        for (double v : ticks) {
            std::string label = FormatTick(v, step);
            if (symmetric && v > 0) label = "+" + label;
            tick(scale.Place(v), label);
        }
    }
    int y = top + height + 18;
    for (const std::string& line : caption) {
        c.DrawText(line, left, y, TickSize, Ink);
        y += 16;
    }
}

double PeakOf(const OffsetHistogram& h) {
    double peak = 0;
    for (double v : h.values) peak = std::max(peak, v);
    return peak;
}

int DrawTitle(Canvas& c, const std::vector<std::string>& lines) {
    int y = 18;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        c.DrawText(lines[i], 14, y, i == 0 ? TitleSize : LabelSize, Ink);
        y += i == 0 ? TitleLineHeight : DetailLineHeight;
    }
    return y;
}

int TitleHeight(const std::vector<std::string>& lines) {
    return 10 + (lines.empty() ? 0 : TitleLineHeight + DetailLineHeight * static_cast<int>(lines.size() - 1));
}

std::string ScaleName(ColourScale kind) { return kind == ColourScale::Log ? "log scale" : "linear scale"; }

}  // namespace

std::vector<double> RoundTicks(double lo, double hi, int count) {
    std::vector<double> ticks;
    if (!(hi > lo) || count < 1) return ticks;
    double raw = (hi - lo) / count, power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power * (raw <= power ? 1 : raw <= 2 * power ? 2 : raw <= 5 * power ? 5 : 10);
    for (double k = std::ceil(lo / step - 1e-9); k * step <= hi + step * 1e-9; k += 1) ticks.push_back(k * step);
    return ticks;
}

Rgb MagnitudeColour(double t) {
    static const double stops[][3] = {{0, 0, 4}, {87, 16, 110}, {188, 55, 84}, {249, 142, 9}, {252, 255, 164}};
    t = std::clamp(t, 0.0, 1.0) * 4.0;
    int i = std::min(static_cast<int>(t), 3);
    double f = t - i;
    auto channel = [&](int k) { return static_cast<unsigned char>(std::lround(stops[i][k] + f * (stops[i + 1][k] - stops[i][k]))); };
    return {channel(0), channel(1), channel(2)};
}

Rgb DivergingColour(double t) {
    static const double stops[][3] = {{33, 72, 170}, {255, 255, 255}, {178, 24, 43}};
    t = std::clamp(t, 0.0, 1.0) * 2.0;
    int i = std::min(static_cast<int>(t), 1);
    double f = t - i;
    auto channel = [&](int k) { return static_cast<unsigned char>(std::lround(stops[i][k] + f * (stops[i + 1][k] - stops[i][k]))); };
    return {channel(0), channel(1), channel(2)};
}

OffsetHistogram StandardisedDifference(const OffsetHistogram& counts, const OffsetHistogram& probabilities,
                                       std::int64_t rays) {
    // Cell by cell only where the cells are the same
    if (counts.alphaCells != probabilities.alphaCells || counts.betaCells != probabilities.betaCells ||
        counts.values.size() != probabilities.values.size())
        throw std::invalid_argument("traced and expected offsets are counted in different cells");
    OffsetHistogram d = counts;
    for (std::size_t i = 0; i < d.values.size(); ++i) {
        double expected = static_cast<double>(rays) * probabilities.values[i];
        d.values[i] = (counts.values[i] - expected) / std::sqrt(std::max(expected, 1.0));
    }
    return d;
}

TraceFigureLayout LayOutTraceFigure(const TraceFigureData& f) {
    TraceFigureLayout l;
    int width, height;
    PanelSize(f.traced, &width, &height);
    l.titleHeight = TitleHeight(f.title);
    int top = l.titleHeight + CaptionRoom;
    l.traced = {AxisRoom, top, width, height};
    l.expected = {l.traced.left + width + AxisRoom, top, width, height};
    l.sharedBar = {l.expected.left + width + 14, top, BarWidth, height};
    l.difference = {l.sharedBar.left + BarRoom + AxisRoom, top, width, height};
    l.differenceBar = {l.difference.left + width + 14, top, BarWidth, height};
    l.width = l.differenceBar.left + BarRoom + 20;
    l.height = top + std::max(height + BelowRoom, height + 70) + 10;
    return l;
}

std::vector<ShownPanel> TraceFigurePanels(const TraceFigureData& f) {
    TraceFigureLayout l = LayOutTraceFigure(f);
    OffsetHistogram expectedCounts = f.expected;
    for (double& v : expectedCounts.values) v *= static_cast<double>(f.rays);
    return {{"traced", l.traced, f.traced},
            {"expected from the tables", l.expected, expectedCounts},
            {"(traced \u2212 expected) / \u221aexpected", l.difference, StandardisedDifference(f.traced, f.expected, f.rays)}};
}

Canvas DrawTraceFigure(const TraceFigureData& f) {
    std::vector<ShownPanel> panels = TraceFigurePanels(f);
    const OffsetHistogram &expectedCounts = panels[1].values, &difference = panels[2].values;
    TraceFigureLayout l = LayOutTraceFigure(f);
    Canvas c(l.width, l.height);
    DrawTitle(c, f.title);

    // Traced and expected share one scale
    Scale shared = MagnitudeScale(f.scale, std::max(PeakOf(f.traced), PeakOf(expectedCounts)));
    auto magnitude = [&](double v) { return MagnitudeColour(shared.Place(v)); };
    auto panel = [&](const Place& p, const OffsetHistogram& h, const std::function<Rgb(double)>& colourOf,
                     const std::string& caption) { DrawPanel(c, p.left, p.top, p.width, p.height, h, colourOf, caption); };
    panel(l.traced, f.traced, magnitude, panels[0].name);
    panel(l.expected, expectedCounts, magnitude, panels[1].name);
    DrawBar(c, l.sharedBar.left, l.sharedBar.top, l.sharedBar.height, shared, MagnitudeColour,
            {"rays per cell,", ScaleName(f.scale)}, false);

    // The difference, symmetric about zero, on a scale of its own
    double reach = 3.0;
    for (double v : difference.values) reach = std::max(reach, std::ceil(std::fabs(v)));
    Scale signedScale{ColourScale::Linear, -reach, reach};
    panel(l.difference, difference, [&](double v) { return DivergingColour(signedScale.Place(v)); }, panels[2].name);
    DrawBar(c, l.differenceBar.left, l.differenceBar.top, l.differenceBar.height, signedScale, DivergingColour,
            {"standard errors", "per cell, linear"}, true);
    return c;
}

std::vector<ShownPanel> DensityFigurePanels(const DensityFigureData& f) {
    int width, height;
    PanelSize(f.density, &width, &height);
    return {{f.quantity, {AxisRoom, TitleHeight(f.title) + CaptionRoom, width, height}, f.density}};
}

Canvas DrawDensityFigure(const DensityFigureData& f) {
    Place p = DensityFigurePanels(f)[0].place;
    Canvas c(std::max(AxisRoom + p.width + BarRoom + 20, 560), p.top + std::max(p.height + BelowRoom, p.height + 70) + 10);
    DrawTitle(c, f.title);
    Scale scale = MagnitudeScale(f.scale, PeakOf(f.density));
    DrawPanel(c, p.left, p.top, p.width, p.height, f.density, [&](double v) { return MagnitudeColour(scale.Place(v)); },
              f.quantity);
    DrawBar(c, p.left + p.width + 14, p.top, p.height, scale, MagnitudeColour, {f.quantity + ",", ScaleName(f.scale)}, false);
    return c;
}

}  // namespace probe
