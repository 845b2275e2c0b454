// The figures: text actually drawn, ticks at round values, traced and
// expected on one scale, the difference's sign and place, nothing painted
// over the cells.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "TableFixture.h"
#include "tools/probe/figures/Figure.h"
#include "tools/probe/figures/TraceAdapter.h"
#include "tools/probe/sources/GaussianSource.h"

using namespace probe;

namespace {

bool IsInk(Rgb c) { return c.r < 200 || c.g < 200 || c.b < 200; }

// The smallest rectangle holding every non-white pixel in a region; empty if none.
struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    bool Empty() const { return x1 < 0; }
};
Box InkBox(const Canvas& c, int left, int top, int right, int bottom) {
    Box b;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            if (IsInk(c.At(x, y))) b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y), b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
    return b;
}

// The pixel at the middle of cell (a, b) of a panel placed at p.
Rgb CellPixel(const Canvas& c, const Place& p, const OffsetHistogram& h, int a, int b) {
    double fx = (h.AlphaCentre(a) - h.alphaMin) / (h.alphaMax - h.alphaMin);
    double fy = (h.betaMax - h.BetaCentre(b)) / (h.betaMax - h.betaMin);
    return c.At(p.left + static_cast<int>(fx * p.width), p.top + static_cast<int>(fy * p.height));
}

// A figure whose traced counts are exactly what the tables imply.
TraceFigureData ExactFigure(int alphaCells, int betaCells, double a0, double a1, double b0, double b1) {
    TraceFigureData f;
    f.title = {"Offsets traced at 7.5\u00b0", "table set T"};
    f.expected = OffsetHistogram::Over(alphaCells, betaCells, a0, a1, b0, b1);
    f.rays = 10000;
    for (double& v : f.expected.values) v = 1.0 / f.expected.values.size();
    f.traced = f.expected;
    for (double& v : f.traced.values) v *= f.rays;
    return f;
}

}  // namespace

TEST(FigureText, PutsInkWhereTheAnchorSays) {
    struct Case {
        std::string text;
        Align align;
    } cases[] = {{"H", Align::Left}, {"\u03b1 \u03b2 \u2212 0.015", Align::Left}, {"right-hand", Align::Right},
                 {"centred \u00b0", Align::Centre}};
    for (const Case& k : cases) {
        Canvas c(400, 60);
        const int x = 200, y = 30;
        int width = c.DrawText(k.text, x, y, 16, Black, k.align);
        Box b = InkBox(c, 0, 0, 400, 60);
        SCOPED_TRACE(k.text);
        ASSERT_FALSE(b.Empty());
        EXPECT_GT(width, 0);
        EXPECT_NEAR(b.x1 - b.x0 + 1, width, 3);
        int expectedLeft = k.align == Align::Left ? x : k.align == Align::Centre ? x - width / 2 : x - width;
        EXPECT_NEAR(b.x0, expectedLeft, 3);
        // Vertically about the anchor: a capital's middle lies on y
        EXPECT_LE(b.y0, y);
        EXPECT_GE(b.y1, y);
    }
    Canvas blank(50, 20);
    EXPECT_EQ(blank.DrawText("", 10, 10, 16, Black), 0);
    EXPECT_TRUE(InkBox(blank, 0, 0, 50, 20).Empty());
}

TEST(FigureTicks, FallOnRoundValuesInsideTheRange) {
    struct Case {
        double lo, hi;
        int count;
        std::vector<double> ticks;
    } cases[] = {
        {-0.015, 0.015, 5, {-0.01, 0.0, 0.01}},
        {0.0, 800.0, 5, {0, 200, 400, 600, 800}},
        {0.002, 0.0035, 3, {0.002, 0.0025, 0.003, 0.0035}},
        {-3.0, 3.0, 5, {-2, 0, 2}},
        {1.0, 1.0, 5, {}},
        {2.0, 1.0, 5, {}},
    };
    for (const Case& k : cases) {
        std::vector<double> got = RoundTicks(k.lo, k.hi, k.count);
        SCOPED_TRACE(testing::Message() << k.lo << ".." << k.hi << " count " << k.count);
        ASSERT_EQ(got.size(), k.ticks.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], k.ticks[i], 1e-12);
    }
}

TEST(TraceFigure, DrawsTitleTicksAndBothColourBars) {
    TraceFigureData f = ExactFigure(32, 32, -0.015, 0.015, -0.015, 0.015);
    Canvas c = DrawTraceFigure(f);
    TraceFigureLayout l = LayOutTraceFigure(f);
    ASSERT_EQ(c.Width(), l.width);
    EXPECT_FALSE(InkBox(c, 0, 0, l.width, l.titleHeight).Empty());
    f.title.clear();
    EXPECT_TRUE(InkBox(DrawTraceFigure(f), 0, 0, l.width, LayOutTraceFigure(f).titleHeight).Empty());

    // A tick below alpha = 0 and its label under it; the name of the axis below that
    const Place& p = l.traced;
    int zeroX = p.left + p.width / 2, below = p.top + p.height;
    EXPECT_TRUE(IsInk(c.At(zeroX, below + 3)));
    EXPECT_FALSE(InkBox(c, zeroX - 15, below + 8, zeroX + 15, below + 22).Empty());
    EXPECT_FALSE(InkBox(c, p.left, below + 28, p.left + p.width, below + 46).Empty());
    // Beta's tick labels to the left of the panel
    EXPECT_FALSE(InkBox(c, p.left - 50, p.top, p.left - 6, p.top + p.height).Empty());

    // The bars run from the ramp's bottom colour up to its top, with labels beside
    for (const Place* bar : {&l.sharedBar, &l.differenceBar}) {
        Rgb low = c.At(bar->left + bar->width / 2, bar->top + bar->height - 1);
        Rgb high = c.At(bar->left + bar->width / 2, bar->top);
        Rgb lowExpected = bar == &l.sharedBar ? MagnitudeColour(0) : DivergingColour(0);
        Rgb highExpected = bar == &l.sharedBar ? MagnitudeColour(1) : DivergingColour(1);
        EXPECT_NEAR(low.r, lowExpected.r, 6);
        EXPECT_NEAR(high.r, highExpected.r, 6);
        EXPECT_NEAR(high.b, highExpected.b, 6);
        EXPECT_FALSE(InkBox(c, bar->left + bar->width + 4, bar->top, bar->left + bar->width + 60, bar->top + bar->height).Empty());
    }
}

TEST(TraceFigure, TracedAndExpectedShareOneScale) {
    TraceFigureData f = ExactFigure(16, 16, -0.015, 0.015, -0.015, 0.015);
    // One traced cell twice what is expected: the rest must still match colour for colour
    f.traced.at(3, 12) *= 2;
    Canvas c = DrawTraceFigure(f);
    TraceFigureLayout l = LayOutTraceFigure(f);
    for (auto [a, b] : {std::pair{0, 0}, {8, 8}, {15, 2}}) {
        SCOPED_TRACE(testing::Message() << "cell " << a << "," << b);
        EXPECT_EQ(CellPixel(c, l.traced, f.traced, a, b), CellPixel(c, l.expected, f.traced, a, b));
    }
    // The doubled cell is the peak: the top of the scale, in the traced panel only
    EXPECT_EQ(CellPixel(c, l.traced, f.traced, 3, 12), MagnitudeColour(1));
    EXPECT_EQ(CellPixel(c, l.expected, f.traced, 8, 8), MagnitudeColour(0.5));
}

TEST(TraceFigure, DifferenceIsRedForExcessBlueForDeficitInItsPlace) {
    // Cells not square and a rectangle off centre: alpha 0..0.01 in 10, beta -0.002..0.004 in 3
    TraceFigureData f = ExactFigure(10, 3, 0.0, 0.01, -0.002, 0.004);
    f.traced.at(1, 2) += 400;  // low alpha, high beta: upper left
    f.traced.at(8, 0) -= 400;  // high alpha, low beta: lower right
    Canvas c = DrawTraceFigure(f);
    TraceFigureLayout l = LayOutTraceFigure(f);
    const Place& p = l.difference;
    Rgb excess = c.At(p.left + p.width * 15 / 100, p.top + p.height / 6);
    Rgb deficit = c.At(p.left + p.width * 85 / 100, p.top + p.height * 5 / 6);
    Rgb even = c.At(p.left + p.width / 2, p.top + p.height / 2);
    EXPECT_GT(excess.r, excess.b + 100);
    EXPECT_GT(deficit.b, deficit.r + 100);
    EXPECT_EQ(even, White);

    // Counts and probabilities over different cells cannot be compared cell by cell
    TraceFigureData mismatched = ExactFigure(10, 4, 0.0, 0.01, -0.002, 0.004);
    mismatched.expected = f.expected;
    EXPECT_THROW(DrawTraceFigure(mismatched), std::invalid_argument);
}

TEST(TraceFigure, MarksNothingOverTheCells) {
    // Even counts: every pixel of each panel is the one colour, at zero too
    for (ColourScale scale : {ColourScale::Linear, ColourScale::Log}) {
        TraceFigureData f = ExactFigure(20, 20, -0.015, 0.015, -0.015, 0.015);
        f.scale = scale;
        Canvas c = DrawTraceFigure(f);
        TraceFigureLayout l = LayOutTraceFigure(f);
        for (const Place* p : {&l.traced, &l.expected, &l.difference}) {
            Rgb first = c.At(p->left, p->top);
            int differing = 0;
            for (int y = p->top; y < p->top + p->height; ++y)
                for (int x = p->left; x < p->left + p->width; ++x) differing += !(c.At(x, y) == first);
            EXPECT_EQ(differing, 0) << "panel at x " << p->left << (scale == ColourScale::Log ? ", log" : ", linear");
        }
    }
}

TEST(TraceFigure, LogScaleReachesTheTailsLinearHides) {
    TraceFigureData f = ExactFigure(8, 8, -0.015, 0.015, -0.015, 0.015);
    for (double& v : f.traced.values) v = 0;
    for (double& v : f.expected.values) v = 0;
    f.expected.at(4, 4) = 0.999, f.expected.at(0, 0) = 0.001;  // a tail three decades down
    f.traced.at(4, 4) = 9990, f.traced.at(0, 0) = 10;
    f.scale = ColourScale::Linear;
    Canvas linear = DrawTraceFigure(f);
    f.scale = ColourScale::Log;
    Canvas log = DrawTraceFigure(f);
    TraceFigureLayout l = LayOutTraceFigure(f);
    Rgb bottom = MagnitudeColour(0);
    EXPECT_NEAR(CellPixel(linear, l.traced, f.traced, 0, 0).r, bottom.r, 5);
    Rgb tail = CellPixel(log, l.traced, f.traced, 0, 0), quarter = MagnitudeColour(0.25);
    EXPECT_NEAR(tail.r, quarter.r, 3);
    EXPECT_NEAR(tail.g, quarter.g, 3);
    EXPECT_NEAR(tail.b, quarter.b, 3);
    EXPECT_EQ(CellPixel(log, l.traced, f.traced, 7, 7), bottom);  // empty cells stay at the bottom
}

TEST(BinFigure, CellsAreSizedFromTheBinsOwnLobe) {
    // A lobe narrower than a grid step, one off centre near the edge, one over the whole
    // window: cells at most a third of the lobe's spread but no narrower than
    // a grid step (up to 64 per axis), covering the lobe, and every
    // probability inside them
    auto gaussian = [](double centreAlpha, double centreBeta, double sigmaAlpha, double sigmaBeta) {
        GaussianModel model;
        model.centreAlpha = centreAlpha, model.centreBeta = centreBeta;
        model.sigmaAlpha = sigmaAlpha, model.sigmaBeta = sigmaBeta;
        return BuildBinFile(GaussianDensity(model, 0.0)).values;
    };
    struct Case {
        const char* name;
        fixture::BinValues bin;
    } cases[] = {
        {"narrower than a grid step", gaussian(0.0, 0.0, 0.00015, 0.003)},
        {"off centre near the edge", gaussian(0.0135, -0.013, 0.0006, 0.0008)},
        {"even over the window", fixture::EvenBin()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BinFile bin;
        bin.values = c.bin;
        Moments lobe = ImpliedMoments(bin);
        OffsetHistogram cells = ImpliedOffsets(bin);
        // Cells of whole grid steps, edged midway between grid coordinates:
        // never narrower than a step, the range rounded out to the next
        // midpoint on each side and kept to the grid's, then to whole cells
        const double step = 0.03 / 127;
        if (cells.alphaCells < 64) {
            EXPECT_LE(cells.AlphaStep(), std::fmax(lobe.sdAlpha / 2.9, step * (1 + 1e-9)));
        }
        if (cells.betaCells < 64) {
            EXPECT_LE(cells.BetaStep(), std::fmax(lobe.sdBeta / 2.9, step * (1 + 1e-9)));
        }
        EXPECT_GE(cells.AlphaStep(), step * (1 - 1e-9));
        EXPECT_GE(cells.BetaStep(), step * (1 - 1e-9));
        EXPECT_LE(cells.alphaMax - cells.alphaMin,
                  std::fmin(10 * lobe.sdAlpha + 2 * step, 128 * step) + cells.AlphaStep() + 1e-12);
        EXPECT_LE(cells.betaMax - cells.betaMin,
                  std::fmin(10 * lobe.sdBeta + 2 * step, 128 * step) + cells.BetaStep() + 1e-12);
        // Inside but for the one draw of 32767 that lands on the window's far edge
        double inside = 0.0;
        for (double v : cells.values) inside += v;
        EXPECT_NEAR(inside, 1.0, 1.0 / 32767 + 1e-9);
        // The source density is put on the same cells
        Density flat;
        std::fill(flat.values.begin(), flat.values.end(), 1.0);
        OffsetHistogram source = SourceOffsets(flat, cells);
        EXPECT_EQ(source.alphaCells, cells.alphaCells);
        EXPECT_EQ(source.betaMin, cells.betaMin);
    }
}
