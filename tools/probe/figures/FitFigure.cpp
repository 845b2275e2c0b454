/*
 * Turns a fit and its data points into a picture of two stacked panels, log10 BSDF above and
 * residuals below, on one shared decade axis. The work has two stages: FitFigureOf does the
 * numerical part (grouping points by angle, choosing the x axis, sampling the model, wording the
 * title), and DrawFitFigure maps the result to pixels without consulting the fit again. The two
 * must agree on the axis's lower end, since the title counts the edge points that the drawing
 * later shows as open squares.
 */
#include "tools/probe/figures/FitFigure.h"

#include <algorithm>
#include <cmath>

#include "tools/probe/figures/Figure.h"
#include "tools/probe/system/FormatNumbers.h"

namespace probe {

namespace {

constexpr int Width = 900, PlotLeft = 90, PlotRight = 740, TopPlotHeight = 380, ResidualHeight = 150;
constexpr double TitleSize = 17.0, LabelSize = 12.0;
constexpr Rgb Ink{30, 30, 30}, Grid{225, 225, 225};

// A colour per angle, dark to bright
Rgb AngleColour(std::size_t i, std::size_t n) { return MagnitudeColour(n < 2 ? 0.35 : 0.1 + 0.7 * i / (n - 1)); }

// A linear map from values lo..hi to pixels from..to. For a vertical axis `from` is the bottom and
// so the larger pixel, which makes larger values rise on screen: with lo = -0.1, hi = 0.1 and 150
// pixels of height, At(0) is from - 75. hi must differ from lo, because At divides by their
// distance.
struct Axis {
    double lo, hi;
    int from, to;  // pixels
    int At(double v) const { return from + static_cast<int>(std::lround((v - lo) / (hi - lo) * (to - from))); }
};

void DrawMark(Canvas& c, int x, int y, Rgb colour) {
    c.FillRect(x - 1, y - 1, x + 2, y + 2, colour);
}

// A point below the x axis's lowest decade, at its edge: an open square
void DrawEdgeMark(Canvas& c, int x, int y, Rgb colour) { c.FrameRect(x - 2, y - 2, x + 3, y + 3, colour); }

// Steps along the longer of the two extents, so that neighbouring 2 by 2 stamps are at most a
// pixel apart and steep lines have no gaps. From (0, 0) to (4, 2) there are five stamps, the
// middle one at (2, 1). Equal ends give zero steps, where t is set to 0 to avoid 0 / 0 and one
// stamp is drawn.
void DrawLine(Canvas& c, int x0, int y0, int x1, int y1, Rgb colour) {
    int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int s = 0; s <= steps; ++s) {
        double t = steps == 0 ? 0.0 : static_cast<double>(s) / steps;
        int x = static_cast<int>(std::lround(x0 + t * (x1 - x0))), y = static_cast<int>(std::lround(y0 + t * (y1 - y0)));
        c.FillRect(x, y, x + 2, y + 2, colour);
    }
}

// Frame, grid and ticks of one panel: x in decades of x, y in the given units.
void DrawPanelAxes(Canvas& c, const Axis& ax, const Axis& ay, const std::string& yLabel, bool xLabels) {
    c.FrameRect(ax.from, ay.to, ax.to, ay.from, Ink);
    // Rounding inwards keeps the grid lines to whole decades inside the axis: -4..0 gives five of
    // them.
    for (int e = static_cast<int>(std::ceil(ax.lo)); e <= static_cast<int>(std::floor(ax.hi)); ++e) {
        int x = ax.At(e);
        c.FillRect(x, ay.to, x + 1, ay.from, Grid);
        if (xLabels) c.DrawText(FormatDecade(e), x, ay.from + 16, LabelSize, Ink, Align::Centre);
    }
    AxisTicks ticks = TicksFor(ay.lo, ay.hi);
    for (std::size_t i = 0; i < ticks.values.size(); ++i) {
        int y = ay.At(ticks.values[i]);
        c.FillRect(ax.from, y, ax.to, y + 1, Grid);
        c.DrawText(ticks.labels[i], ax.from - 6, y, LabelSize, Ink, Align::Right);
    }
    c.DrawText(yLabel, 12, ay.to - 10, LabelSize, Ink);
}

}  // namespace

// Every point with a positive value joins the series of one incidence angle, so scatterByAngle
// must hold an angle whenever such a point exists. The axis has to be settled before the curves,
// which start at its lower end, and the notes on omitted and edge points come last because they
// need the final counts.
FitFigureData FitFigureOf(const FitSummary& summary, const FitData& data) {
    const FitResult& r = summary.result;
    FitFigureData f;
    std::string params;
    for (const FitParameter& p : r.parameters)
        params += (params.empty() ? "" : ", ") + p.name +
                  (p.fixed        ? FormatNumbers(" = %.4g (fixed)", p.value)
                   : p.determined ? FormatNumbers(" = %.4g ± %.2g", p.value, p.standardError)
                                  : FormatNumbers(" = %.4g (not determined)", p.value));
    // A NaN rms means that there was no residual to average, so words take the number's place.
    f.title = {std::string("Fit of the ") + FitModelName(r.kind) + " model to " + std::to_string(r.measurements) +
                   (r.measurements == 1 ? " measurement" : " measurements"),
               params + " (± the model's standard error)",
               (std::isnan(r.residualRmsDecades)
                    ? std::string("no point above three times the noise floor")
                    : FormatNumbers("residual rms %.3g decades against the data", r.residualRmsDecades)) +
                   FormatNumbers(", reduced χ² %.3g, %.0f points used", r.reducedChiSquare,
                                 static_cast<double>(r.pointsUsed))};
    std::vector<double> angles;
    for (const auto& [angle, tis] : summary.scatterByAngle) angles.push_back(angle);
    f.series.resize(angles.size());
    std::vector<double> xs;
    double least = INFINITY;
    for (std::size_t i = 0; i < angles.size(); ++i) f.series[i].thetaDeg = angles[i];
    for (const FitPoint& p : data.points) {
        // Written as a negated comparison so that NaN is left out and counted along with zero and
        // negative values.
        if (!(p.y > 0.0)) {
            ++f.notShown;
            continue;
        }
        double theta = data.thetaDeg[p.measurement];
        // The nearest angle is taken instead of an equal one, so a small rounding difference
        // cannot lose a point: among 0, 30 and 60, a theta of 30.0001 joins 30. On a tie the first
        // angle wins.
        auto at = std::min_element(angles.begin(), angles.end(),
                                   [&](double a, double b) { return std::fabs(a - theta) < std::fabs(b - theta); });
        FitFigureSeries& s = f.series[at - angles.begin()];
        double model = FittedLog10Bsdf(r, p.x, p.cosI, p.cosS);
        s.x.push_back(p.x), s.logY.push_back(std::log10(p.y)), s.residual.push_back(std::log10(p.y) - model);
        xs.push_back(p.x), least = std::fmin(least, p.x);
    }
    // The x axis from the data's spread; the points below it at its edge
    double xMax = xs.empty() ? 0.0 : *std::max_element(xs.begin(), xs.end());
    // With no points, or with every x at 0, there is no decade to derive and the default axis
    // stays. Otherwise the upper decade is kept at least one above the lower, so that Axis::At has
    // a span to divide by.
    if (xMax > 0.0) {
        f.lowestDecade = LowestAxisDecade(xs);
        f.highestDecade = std::max(f.lowestDecade + 1, DecadeAtOrAbove(xMax));
    }
    double xLow = DecadeValue(f.lowestDecade);
    for (double x : xs) f.atEdge += x < xLow;
    for (FitFigureSeries& s : f.series) {
        double incidence = mvt::RadiansFromDegrees(s.thetaDeg), sinI = std::sin(incidence), cosI = std::cos(incidence);
        // The curve normally ends at the largest x of the data, not at the axis's right end; the
        // decade's end stands in when no data reach past the left edge. The 201 samples are evenly
        // spaced in log x, so between 0.0001 and 1 the middle one lies at 0.01.
        double xHigh = xMax > xLow ? xMax : DecadeValue(f.highestDecade);
        for (int k = 0; k <= 200; ++k) {
            double x = std::exp(std::log(xLow) + (std::log(xHigh) - std::log(xLow)) * k / 200.0);
            // In the plane of incidence, towards the normal: |b| = |sin theta_i - x|
            double b = std::fabs(sinI - x), cosS = std::sqrt(std::fmax(0.0, 1.0 - b * b));
            // b falls to 0 at x = sinI and grows from there on, so once it reaches 1 no later
            // sample is a real direction and the loop can stop. At 30 degrees that happens at x =
            // 1.5.
            if (b >= 1.0) break;
            s.curveX.push_back(x), s.curveLogY.push_back(FittedLog10Bsdf(r, x, cosI, cosS));
        }
    }
    if (f.notShown > 0) f.title.push_back(std::to_string(f.notShown) + " values ≤ 0 not shown on the log scales");
    if (f.atEdge > 0)
        f.title.push_back(std::to_string(f.atEdge) + (f.atEdge == 1 ? " point" : " points") + " with x below " +
                          FormatDecade(f.lowestDecade) + FormatNumbers(" (the least %.3g)", least) +
                          " drawn at the axis's left edge as open squares; the fit keeps their x as read");
    return f;
}

// Later strokes cover earlier ones, so the order matters: grid first, then the data marks, then
// the black model curves.
Canvas DrawFitFigure(const FitFigureData& f) {
    // Matches the advance of y below, which starts at 20 and adds 24 for the first line and 18 for
    // each other: three lines end at 80, and 26 + 3 * 18 is 80.
    int titleHeight = 26 + 18 * static_cast<int>(f.title.size());
    int height = titleHeight + TopPlotHeight + 30 + ResidualHeight + 60;
    Canvas c(Width, height);
    int y = 20;
    for (std::size_t i = 0; i < f.title.size(); ++i) {
        c.DrawText(f.title[i], 14, y, i == 0 ? TitleSize : LabelSize, Ink);
        y += i == 0 ? 24 : 18;
    }
    // The vertical range takes in data and curves together, skipping curve values that are not
    // finite, since one infinity would ruin the scale.
    double yLo = INFINITY, yHi = -INFINITY, rMax = 0.0;
    for (const FitFigureSeries& s : f.series) {
        for (std::size_t i = 0; i < s.x.size(); ++i) {
            yLo = std::fmin(yLo, s.logY[i]), yHi = std::fmax(yHi, s.logY[i]);
            rMax = std::fmax(rMax, std::fabs(s.residual[i]));
        }
        for (double v : s.curveLogY)
            if (std::isfinite(v)) yLo = std::fmin(yLo, v), yHi = std::fmax(yHi, v);
    }
    // With nothing to plot the limits are still the infinities they began with, and a plain range
    // replaces them.
    if (!(yHi > yLo)) yLo = -1, yHi = 1;
    // The x axis FitFigureOf chose; points below it are drawn at its edge
    double xLo = f.lowestDecade, xHi = f.highestDecade, xLow = DecadeValue(f.lowestDecade);
    double pad = 0.05 * (yHi - yLo);
    yLo -= pad, yHi += pad;
    // The residual range is rounded up to a tenth of a decade and is at least 0.1, so a largest
    // residual of 0.234 gives +-0.3. Being symmetric, it puts zero at mid-height.
    rMax = std::fmax(0.1, std::ceil(rMax * 10.0) / 10.0);
    int top = titleHeight + 10;
    Axis ax{xLo, xHi, PlotLeft, PlotRight};
    Axis ay{yLo, yHi, top + TopPlotHeight, top};
    int rTop = top + TopPlotHeight + 30;
    Axis ar{-rMax, rMax, rTop + ResidualHeight, rTop};
    DrawPanelAxes(c, ax, ay, "log₁₀ BSDF (per sr)", false);
    DrawPanelAxes(c, ax, ar, "residual, log₁₀ data − log₁₀ model (decades)", true);
    int zero = ar.At(0.0);
    c.FillRect(ax.from, zero, ax.to, zero + 1, Ink);
    c.DrawText("x = |b − b₀| (direction cosines, log scale)", (PlotLeft + PlotRight) / 2, ar.from + 38, LabelSize,
               Ink, Align::Centre);
    for (std::size_t k = 0; k < f.series.size(); ++k) {
        const FitFigureSeries& s = f.series[k];
        Rgb colour = AngleColour(k, f.series.size());
        for (std::size_t i = 0; i < s.x.size(); ++i) {
            // The edge test comes before the logarithm, so an x of 0 is placed at the frame's left
            // side and never reaches log10.
            bool edge = !(s.x[i] >= xLow);
            int px = edge ? ax.from : ax.At(std::log10(s.x[i]));
            auto mark = edge ? DrawEdgeMark : DrawMark;
            mark(c, px, ay.At(s.logY[i]), colour);
            mark(c, px, ar.At(std::clamp(s.residual[i], -rMax, rMax)), colour);
        }
    }
    // The model over the data, in black, kept inside the frame, and the legend
    for (const FitFigureSeries& s : f.series)
        for (std::size_t i = 1; i < s.curveX.size(); ++i) {
            // A segment needs both ends finite to have pixel positions; otherwise the curve is
            // broken there.
            if (!std::isfinite(s.curveLogY[i - 1]) || !std::isfinite(s.curveLogY[i])) continue;
            DrawLine(c, ax.At(std::log10(s.curveX[i - 1])), ay.At(std::clamp(s.curveLogY[i - 1], yLo, yHi)),
                     ax.At(std::log10(s.curveX[i])), ay.At(std::clamp(s.curveLogY[i], yLo, yHi)), Black);
        }
    int ly = top + 10;
    c.DrawText("incidence", PlotRight + 16, ly, LabelSize, Ink);
    // The list stops at 16 angles so that it stays beside the upper panel. Colours are still
    // computed from the full number of series, so each swatch matches its marks.
    for (std::size_t k = 0; k < f.series.size() && k < 16; ++k) {
        ly += 18;
        c.FillRect(PlotRight + 16, ly - 5, PlotRight + 26, ly + 5, AngleColour(k, f.series.size()));
        c.DrawText(FormatNumbers("%g°", f.series[k].thetaDeg), PlotRight + 32, ly, LabelSize, Ink);
    }
    ly += 26;
    c.FillRect(PlotRight + 16, ly - 1, PlotRight + 26, ly + 1, Black);
    c.DrawText("model", PlotRight + 32, ly, LabelSize, Ink);
    return c;
}

}  // namespace probe
