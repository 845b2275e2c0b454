#include "tools/probe/figures/Figure.h"
#include "tools/probe/system/FormatNumbers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <utility>

#include "tools/probe/trace/Statistics.h"

namespace probe {

namespace {

constexpr double TitleSize = 24, LabelSize = 18, TickSize = SmallText;
constexpr int TitleLineHeight = 32, DetailLineHeight = 25, CaptionLineHeight = 24;
constexpr int AxisRoom = 124;    // left of a panel: beta's tick labels and its upright name
constexpr int BelowRoom = 80;    // under a panel: alpha's tick labels and name
constexpr int CaptionRoom = 38;  // above a panel: its caption
constexpr int LegendRoom = 34;   // under the panels: the hatched cells' legend
constexpr int BarGap = 18, BarWidth = 22, BarRoom = 176, TickLength = 6;
// Pixels of axis per tick label, at most: ticks closer than this would crowd
constexpr int PixelsPerTick = 64;
// Hatching: a grey stripe HatchInk pixels wide every HatchPeriod pixels, diagonally
constexpr int HatchPeriod = 8, HatchInk = 2;
constexpr Rgb Ink{30, 30, 30}, Frame{90, 90, 90}, ZeroMark{0, 110, 200}, Hatch{140, 140, 140};

const char* const LogCaption[] = {
    "Log scale. Each table row holds its distribution at whole per cents, so the outermost per cent is one even",
    "step with nothing beyond it: the lobe ends in an edge, not in a fading tail."};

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

std::string TrueMinus(std::string s) {
    if (!s.empty() && s[0] == '-') s.replace(0, 1, "\u2212");
    return s;
}

// The decimals a step needs: 0.0025 needs 4, 0.01 needs 2, 200 none.
int DecimalsOf(double step) {
    for (int d = 0; d < 12; ++d) {
        double scaled = step * std::pow(10.0, d);
        if (std::fabs(scaled - std::round(scaled)) < 1e-6 * scaled) return d;
    }
    return 12;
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

int MostTicks(int pixels) { return std::clamp(pixels / PixelsPerTick, 3, 7); }

// A panel at `place` showing `values`, with the ticks it is drawn with.
ShownPanel MakePanel(const std::string& name, const Place& place, const OffsetHistogram& values) {
    return {name, place, values, TicksFor(values.alphaMin, values.alphaMax, MostTicks(place.width)),
            TicksFor(values.betaMin, values.betaMax, MostTicks(place.height)), {}};
}

bool Hatched(int x, int y) { return (x + y) % HatchPeriod < HatchInk; }

// A triangle of the zero marks, its tip at (x, y), pointing along (dx, dy).
void DrawZeroMark(Canvas& c, int x, int y, int dx, int dy) {
    for (int k = 0; k < 7; ++k)
        for (int s = -k; s <= k; ++s) c.Set(x - dx * k + (dx == 0 ? s : 0), y - dy * k + (dy == 0 ? s : 0), ZeroMark);
}

// Draw the cells, frame, ticks, axis names and zero marks of one panel.
void DrawPanel(Canvas& c, const ShownPanel& panel, const std::function<Rgb(double)>& colourOf) {
    const OffsetHistogram& h = panel.values;
    const int left = panel.place.left, top = panel.place.top, width = panel.place.width, height = panel.place.height;
    for (int py = 0; py < height; ++py)
        for (int px = 0; px < width; ++px) {
            // Beta rises upwards: the top row of pixels is the highest beta
            double alpha = h.alphaMin + (px + 0.5) / width * (h.alphaMax - h.alphaMin);
            double beta = h.betaMax - (py + 0.5) / height * (h.betaMax - h.betaMin);
            int a, b;
            if (!h.CellOf(alpha, beta, &a, &b)) continue;
            std::size_t cell = static_cast<std::size_t>(a) * h.betaCells + b;
            bool hatch = !panel.leftOut.empty() && panel.leftOut[cell] && Hatched(left + px, top + py);
            c.Set(left + px, top + py, hatch ? Hatch : colourOf(h.values[cell]));
        }
    c.FrameRect(left, top, left + width, top + height, Frame);
    c.DrawText(panel.name, left, top - CaptionRoom / 2, LabelSize, Ink);

    // Ticks outside the frame, alpha along the bottom and beta along the left
    auto xOf = [&](double alpha) { return left + (alpha - h.alphaMin) / (h.alphaMax - h.alphaMin) * width; };
    auto yOf = [&](double beta) { return top + (h.betaMax - beta) / (h.betaMax - h.betaMin) * height; };
    for (std::size_t i = 0; i < panel.alphaTicks.values.size(); ++i) {
        int x = static_cast<int>(std::lround(xOf(panel.alphaTicks.values[i])));
        c.FillRect(x, top + height + 1, x + 1, top + height + 1 + TickLength, Ink);
        c.DrawText(panel.alphaTicks.labels[i], x, top + height + 20, TickSize, Ink, Align::Centre);
    }
    for (std::size_t i = 0; i < panel.betaTicks.values.size(); ++i) {
        int y = static_cast<int>(std::lround(yOf(panel.betaTicks.values[i])));
        c.FillRect(left - 1 - TickLength, y, left - 1, y + 1, Ink);
        c.DrawText(panel.betaTicks.labels[i], left - 4 - TickLength, y, TickSize, Ink, Align::Right);
    }
    c.DrawText("\u03b1 (direction cosine)", left + width / 2, top + height + 52, LabelSize, Ink, Align::Centre);
    c.DrawTextUp("\u03b2 (direction cosine)", left - AxisRoom + 20, top + height / 2, LabelSize, Ink);

    // Alpha = 0 and beta = 0: triangles pointing in from above and from the right,
    // outside the frame (the ticks below and to the left mark zero as well)
    if (h.alphaMin < 0 && h.alphaMax > 0) DrawZeroMark(c, static_cast<int>(std::lround(xOf(0))), top - 2, 0, 1);
    if (h.betaMin < 0 && h.betaMax > 0) DrawZeroMark(c, left + width + 1, static_cast<int>(std::lround(yOf(0))), -1, 0);
}

bool ShowsZero(const OffsetHistogram& h) {
    return (h.alphaMin < 0 && h.alphaMax > 0) || (h.betaMin < 0 && h.betaMax > 0);
}

// What the triangles mark, in a legend line whose left end is at `left`, centred on `y`.
void DrawZeroLegend(Canvas& c, int left, int y) {
    DrawZeroMark(c, left + 7, y + 3, 0, 1);
    c.DrawText("marks \u03b1 = 0 (above a panel) and \u03b2 = 0 (right of it): the unscattered direction", left + 22, y,
               TickSize, Ink);
}

// A vertical colour bar: its ticks and their labels to its right, and beyond
// them the name of what it measures, running upwards, one column per line.
void DrawBar(Canvas& c, const Place& bar, const std::function<Rgb(double)>& ramp,
             const std::vector<std::pair<double, std::string>>& ticks, const std::vector<std::string>& caption) {
    for (int py = 0; py < bar.height; ++py) {
        double t = 1.0 - (py + 0.5) / bar.height;
        c.FillRect(bar.left, bar.top + py, bar.left + bar.width, bar.top + py + 1, ramp(t));
    }
    c.FrameRect(bar.left, bar.top, bar.left + bar.width, bar.top + bar.height, Frame);
    int labelsWidth = 0;
    for (const auto& [t, label] : ticks) {
        int y = bar.top + static_cast<int>(std::lround((1.0 - t) * bar.height));
        c.FillRect(bar.left + bar.width + 1, y, bar.left + bar.width + 1 + TickLength, y + 1, Ink);
        labelsWidth = std::max(labelsWidth, c.DrawText(label, bar.left + bar.width + 5 + TickLength, y, TickSize, Ink));
    }
    int x = bar.left + bar.width + 5 + TickLength + labelsWidth + 18;
    for (const std::string& line : caption) {
        c.DrawTextUp(line, x, bar.top + bar.height / 2, TickSize, Ink);
        x += CaptionLineHeight;
    }
}

// The ticks of a magnitude scale's bar: decades on a log scale, round values on a linear one.
std::vector<std::pair<double, std::string>> MagnitudeTicks(const Scale& scale, int barHeight) {
    std::vector<std::pair<double, std::string>> ticks;
    if (scale.kind == ColourScale::Log) {
        for (int e = static_cast<int>(std::ceil(std::log10(scale.lo) - 1e-9));
             e <= static_cast<int>(std::floor(std::log10(scale.hi) + 1e-9)); ++e)
            ticks.emplace_back(scale.Place(std::pow(10.0, e) * (1 + 1e-12)), FormatDecade(e));
        return ticks;
    }
    AxisTicks round = TicksFor(scale.lo, scale.hi, MostTicks(barHeight));
    for (std::size_t i = 0; i < round.values.size(); ++i) ticks.emplace_back(scale.Place(round.values[i]), round.labels[i]);
    return ticks;
}

// The difference bar's ticks: its ends stand for everything beyond them.
std::vector<std::pair<double, std::string>> DifferenceTicks() {
    std::vector<std::pair<double, std::string>> ticks;
    for (double v : {-1.0, -0.5, 0.0, 0.5, 1.0}) {
        std::string label = FormatTick(v * DifferenceReach, DifferenceReach / 2);
        if (v > 0) label = "+" + label;
        if (v == -1.0) label = "\u2264 " + label;
        if (v == 1.0) label = "\u2265 " + label;
        ticks.emplace_back((v + 1) / 2, label);
    }
    return ticks;
}

double PeakOf(const OffsetHistogram& h) {
    double peak = 0;
    for (double v : h.values) peak = std::max(peak, v);
    return peak;
}

void DrawLines(Canvas& c, const std::vector<std::string>& lines, int x, int y, double size, int lineHeight) {
    for (const std::string& line : lines) {
        c.DrawText(line, x, y, size, Ink);
        y += lineHeight;
    }
}

void DrawTitle(Canvas& c, const std::vector<std::string>& lines) {
    int y = 22;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        c.DrawText(lines[i], 16, y, i == 0 ? TitleSize : LabelSize, Ink);
        y += i == 0 ? TitleLineHeight : DetailLineHeight;
    }
}

int TitleHeight(const std::vector<std::string>& lines) {
    return 14 + (lines.empty() ? 0 : TitleLineHeight + DetailLineHeight * static_cast<int>(lines.size() - 1));
}

constexpr int LogCaptionHeight = 2 * CaptionLineHeight + 10;

void DrawLogCaption(Canvas& c, int top) {
    DrawLines(c, {std::begin(LogCaption), std::end(LogCaption)}, 16, top + CaptionLineHeight / 2, TickSize,
              CaptionLineHeight);
}

std::string ScaleName(ColourScale kind) { return kind == ColourScale::Log ? "log scale" : "linear scale"; }

}  // namespace

AxisTicks TicksFor(double lo, double hi, int most) {
    AxisTicks best;
    if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi)) return best;
    // Every round step from a thousandth of the range up to ten times it: one of
    // them gives 3 to 7 ticks, since no step is more than twice the last. Fewer
    // than 7 may be out of reach (0.0034 wide: 4 at 0.001, 2 at 0.002), and
    // then the fewest above `most` serve
    int top = static_cast<int>(std::floor(std::log10(hi - lo)));
    for (int allowed = std::clamp(most, 3, 7); allowed <= 7 && best.values.empty(); ++allowed) {
        double bestScore = HUGE_VAL;
        for (int e = top - 3; e <= top + 1; ++e)
            for (double m : {1.0, 2.0, 2.5, 5.0}) {
                double step = m * std::pow(10.0, e);
                double first = std::ceil(lo / step - 1e-9), last = std::floor(hi / step + 1e-9);
                double n = last - first + 1;
                if (n < 3 || n > allowed) continue;
                double score = std::fabs(n - std::min(5, allowed)) + (m == 2.5 ? 10 : 0);
                if (score >= bestScore) continue;
                bestScore = score;
                best.step = step;
                best.values.clear();
                for (double k = first; k <= last; k += 1) best.values.push_back(k * step);
            }
    }
    for (double v : best.values) best.labels.push_back(FormatTick(v, best.step));
    return best;
}

std::string FormatTick(double value, double step) {
    return TrueMinus(FormatNumbers(("%." + std::to_string(DecimalsOf(step)) + "f").c_str(),
                                   std::fabs(value) < step * 1e-6 ? 0.0 : value));
}

std::string FormatDecade(int exponent) {
    if (exponent >= 0 && exponent <= 3) return std::to_string(static_cast<int>(std::pow(10, exponent)));
    static const char* digits[] = {"\u2070", "\u00b9", "\u00b2", "\u00b3", "\u2074",
                                   "\u2075", "\u2076", "\u2077", "\u2078", "\u2079"};
    std::string s = "10";
    if (exponent < 0) s += "\u207b";
    for (char c : std::to_string(std::abs(exponent))) s += digits[c - '0'];
    return s;
}

std::string FormatValue(double value) {
    char text[40];
    double size = std::fabs(value);
    if (size == 0 || (size >= 1e-3 && size < 1e4)) return TrueMinus(FormatNumbers("%.4g", value));
    int exponent = static_cast<int>(std::floor(std::log10(size)));
    double mantissa = value / std::pow(10.0, exponent);
    if (std::fabs(mantissa) >= 9.9995) mantissa /= 10, exponent += 1;
    std::snprintf(text, sizeof text, "%.3f", mantissa);
    // Outside 0.001 to 10000 the exponent is never 0 to 3, which FormatDecade writes plain
    return TrueMinus(text) + " \u00d7 " + FormatDecade(exponent);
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
    // Traced and expected, their shared bar beside them; then the difference and its bar
    l.traced = {AxisRoom, top, width, height};
    l.expected = {l.traced.left + width + AxisRoom, top, width, height};
    l.sharedBar = {l.expected.left + width + BarGap, top, BarWidth, height};
    l.difference = {l.sharedBar.left - BarGap + BarRoom + AxisRoom, top, width, height};
    l.differenceBar = {l.difference.left + width + BarGap, top, BarWidth, height};
    l.width = std::max(MinFigureWidth, l.differenceBar.left - BarGap + BarRoom + 16);
    l.legend = {l.difference.left, top + height + BelowRoom + 6, 30, 20};
    l.zeroLegend = {l.traced.left, l.legend.top, l.difference.left - BarRoom - l.traced.left, l.legend.height};
    l.captionTop = top + height + BelowRoom + LegendRoom;
    l.height = l.captionTop + (f.scale == ColourScale::Log ? LogCaptionHeight : 0) + 10;
    return l;
}

std::vector<ShownPanel> TraceFigurePanels(const TraceFigureData& f) {
    TraceFigureLayout l = LayOutTraceFigure(f);
    OffsetHistogram expectedCounts = f.expected;
    for (double& v : expectedCounts.values) v *= static_cast<double>(f.rays);
    std::vector<ShownPanel> panels = {
        MakePanel("traced", l.traced, f.traced), MakePanel("expected from the tables", l.expected, expectedCounts),
        MakePanel("difference", l.difference, StandardisedDifference(f.traced, f.expected, f.rays))};
    // The fit pools the cells expecting few rays instead of comparing them one by one
    std::vector<bool> leftOut(expectedCounts.values.size());
    bool any = false;
    for (std::size_t i = 0; i < leftOut.size(); ++i) any |= leftOut[i] = expectedCounts.values[i] < MinExpectedPerClass;
    if (any) panels[2].leftOut = leftOut;
    return panels;
}

Canvas DrawTraceFigure(const TraceFigureData& f) {
    std::vector<ShownPanel> panels = TraceFigurePanels(f);
    TraceFigureLayout l = LayOutTraceFigure(f);
    Canvas c(l.width, l.height);
    DrawTitle(c, f.title);

    // Traced and expected share one scale
    Scale shared = MagnitudeScale(f.scale, std::max(PeakOf(panels[0].values), PeakOf(panels[1].values)));
    auto magnitude = [&](double v) { return MagnitudeColour(shared.Place(v)); };
    DrawPanel(c, panels[0], magnitude);
    DrawPanel(c, panels[1], magnitude);
    DrawBar(c, l.sharedBar, MagnitudeColour, MagnitudeTicks(shared, l.sharedBar.height),
            {"traced and expected", "rays per cell, " + ScaleName(f.scale)});

    // The difference, symmetric about zero, on a fixed scale of its own
    Scale signedScale{ColourScale::Linear, -DifferenceReach, DifferenceReach};
    DrawPanel(c, panels[2], [&](double v) { return DivergingColour(signedScale.Place(v)); });
    DrawBar(c, l.differenceBar, DivergingColour, DifferenceTicks(),
            {"(traced \u2212 expected) / \u221aexpected", "standard errors per cell, linear"});
    if (!panels[2].leftOut.empty()) {
        const Place& p = l.legend;
        for (int y = p.top; y < p.top + p.height; ++y)
            for (int x = p.left; x < p.left + p.width; ++x) c.Set(x, y, Hatched(x, y) ? Hatch : White);
        c.FrameRect(p.left, p.top, p.left + p.width, p.top + p.height, Frame);
        c.DrawText("fewer than " + FormatValue(MinExpectedPerClass) +
                       " rays expected: pooled in the fit, not compared cell by cell",
                   p.left + p.width + 10, p.top + p.height / 2, TickSize, Ink);
    }
    if (ShowsZero(f.traced)) DrawZeroLegend(c, l.zeroLegend.left, l.zeroLegend.top + l.zeroLegend.height / 2);
    if (f.scale == ColourScale::Log) DrawLogCaption(c, l.captionTop);
    return c;
}

namespace {

// A density figure's two panels and their bars, linear first.
struct DensityLayout {
    int width = 0, height = 0, legendTop = 0;
    Place panels[2], bars[2];
};

DensityLayout LayOutDensityFigure(const DensityFigureData& f) {
    DensityLayout l;
    int width, height;
    PanelSize(f.density, &width, &height);
    int top = TitleHeight(f.title) + CaptionRoom, left = AxisRoom;
    for (int k = 0; k < 2; ++k) {
        l.panels[k] = {left, top, width, height};
        l.bars[k] = {left + width + BarGap, top, BarWidth, height};
        left = l.bars[k].left - BarGap + BarRoom + AxisRoom;
    }
    l.width = std::max(MinFigureWidth, l.bars[1].left - BarGap + BarRoom + 16);
    l.legendTop = top + height + BelowRoom + 6;
    l.height = top + height + BelowRoom + LegendRoom + LogCaptionHeight + 10;
    return l;
}

constexpr ColourScale DensityScales[2] = {ColourScale::Linear, ColourScale::Log};

}  // namespace

std::vector<ShownPanel> DensityFigurePanels(const DensityFigureData& f) {
    DensityLayout l = LayOutDensityFigure(f);
    std::vector<ShownPanel> panels;
    for (int k = 0; k < 2; ++k) panels.push_back(MakePanel(ScaleName(DensityScales[k]), l.panels[k], f.density));
    return panels;
}

Canvas DrawDensityFigure(const DensityFigureData& f) {
    DensityLayout l = LayOutDensityFigure(f);
    std::vector<ShownPanel> panels = DensityFigurePanels(f);
    Canvas c(l.width, l.height);
    DrawTitle(c, f.title);
    for (int k = 0; k < 2; ++k) {
        Scale scale = MagnitudeScale(DensityScales[k], PeakOf(f.density));
        DrawPanel(c, panels[k], [&](double v) { return MagnitudeColour(scale.Place(v)); });
        DrawBar(c, l.bars[k], MagnitudeColour, MagnitudeTicks(scale, l.bars[k].height),
                {f.quantity, ScaleName(DensityScales[k])});
    }
    if (ShowsZero(f.density)) DrawZeroLegend(c, l.panels[0].left, l.legendTop + 10);
    DrawLogCaption(c, l.height - 10 - LogCaptionHeight);
    return c;
}

}  // namespace probe
