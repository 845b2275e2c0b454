// The figures: text actually drawn, ticks at round values, traced and
// expected on one scale, the difference's sign and place, nothing painted
// over the cells.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "tests/support/TableFixture.h"
#include "tools/probe/figures/Figure.h"
#include "tools/probe/figures/TraceAdapter.h"
#include "tools/probe/sources/models/GaussianSource.h"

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

TEST(FigureText, RunsUpwardsCentredOnItsAnchor) {
    Canvas c(100, 400);
    int length = c.DrawTextUp("\u03b2 (direction cosine)", 50, 200, SmallText, Black);
    Box b = InkBox(c, 0, 0, 100, 400);
    ASSERT_FALSE(b.Empty());
    EXPECT_NEAR(b.y1 - b.y0 + 1, length, 3);
    EXPECT_NEAR((b.y0 + b.y1) / 2.0, 200, 3);
    EXPECT_LT(b.x1 - b.x0, 25);
    EXPECT_LE(b.x0, 50);
    EXPECT_GE(b.x1, 50);
}

TEST(FigureText, TheFontDrawsEveryCharacterTheFiguresUse) {
    // A code point the font lacks would show as an empty box
    for (int point : {0x03b1, 0x03b2, 0x2212, 0x221a, 0x00b0, 0x00b7, 0x00b1, 0x00d7, 0x2264, 0x2265, 0x207b, 0x2070,
                      0x00b9, 0x00b2, 0x00b3, 0x2074, 0x2075, 0x2076, 0x2077, 0x2078, 0x2079})
        EXPECT_TRUE(Canvas::HasGlyph(point)) << "U+" << std::hex << point;
    EXPECT_FALSE(Canvas::HasGlyph(0xe000));  // a private-use point: the check can fail
}

TEST(FigureTicks, ThreeToSevenAtRoundStepsWithTheDecimalsTheStepNeeds) {
    struct Case {
        double lo, hi;
        int most;
        std::vector<std::string> labels;  // empty: only the rules below are checked
    } cases[] = {
        {-0.015, 0.015, 7, {"\u22120.015", "\u22120.010", "\u22120.005", "0.000", "0.005", "0.010", "0.015"}},
        {-0.015, 0.015, 5, {"\u22120.01", "0.00", "0.01"}},
        {0.0, 800.0, 7, {"0", "200", "400", "600", "800"}},
        {0.0, 0.0035, 7, {"0.000", "0.001", "0.002", "0.003"}},  // a centre of 0.0035 falls between ticks
        {-0.0021, 0.0013, 3, {"\u22120.002", "\u22120.001", "0.000", "0.001"}},  // 3 cannot be had: 4
        {0.002, 0.0035, 7, {"0.0020", "0.0025", "0.0030", "0.0035"}},
        {-0.0008, 0.0009, 7, {}},  // a narrow beta range: more than the single tick 0
        {-0.0137, 0.0148, 7, {}},
        {-5.0, 5.0, 5, {"\u22124", "\u22122", "0", "2", "4"}},
        {0.9e-6, 1.3e-6, 7, {}},
        {-1e6, 3e6, 7, {}},
        {1.0, 1.0, 7, {}},
        {2.0, 1.0, 7, {}},
    };
    for (const Case& k : cases) {
        AxisTicks t = TicksFor(k.lo, k.hi, k.most);
        SCOPED_TRACE(testing::Message() << k.lo << ".." << k.hi << " at most " << k.most);
        if (!(k.hi > k.lo)) {
            EXPECT_TRUE(t.values.empty());
            continue;
        }
        if (!k.labels.empty()) EXPECT_EQ(t.labels, k.labels);
        ASSERT_GE(t.values.size(), 3u);
        ASSERT_LE(t.values.size(), 7u);
        ASSERT_EQ(t.labels.size(), t.values.size());
        // The step is 1, 2, 2.5 or 5 times a power of ten
        double mantissa = t.step / std::pow(10.0, std::floor(std::log10(t.step) + 1e-9));
        EXPECT_TRUE(std::fabs(mantissa - 1) < 1e-9 || std::fabs(mantissa - 2) < 1e-9 ||
                    std::fabs(mantissa - 2.5) < 1e-9 || std::fabs(mantissa - 5) < 1e-9) << "step " << t.step;
        for (std::size_t i = 0; i < t.values.size(); ++i) {
            SCOPED_TRACE(t.labels[i]);
            EXPECT_GE(t.values[i], k.lo - 1e-12 * std::fabs(k.lo));
            EXPECT_LE(t.values[i], k.hi + 1e-12 * std::fabs(k.hi));
            if (i > 0) EXPECT_NEAR(t.values[i] - t.values[i - 1], t.step, t.step * 1e-9);
            // The label reads back as the value, with a true minus and no hyphen
            std::string label = t.labels[i];
            EXPECT_EQ(label.find('-'), std::string::npos);
            if (std::size_t at = label.find("\u2212"); at != std::string::npos) label.replace(at, 3, "-");
            EXPECT_NEAR(std::stod(label), t.values[i], t.step * 1e-6);
        }
    }
}

TEST(FigureNumbers, ValuesInOneStyle) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {{0.0, "0"}, {5.0, "5"}, {-0.0125, "\u22120.0125"}, {1234.5, "1234"}, {3.2e-5, "3.200 \u00d7 10\u207b\u2075"},
                 {-2.5e7, "\u22122.500 \u00d7 10\u2077"}, {0.00099999, "1.000 \u00d7 10\u207b\u00b3"}};
    for (const Case& k : cases) EXPECT_EQ(FormatValue(k.value), k.text) << k.value;
}

TEST(TraceFigure, DrawsTheTicksItsPanelsList) {
    // Off centre and not square: alpha 0.0005..0.0135, beta -0.0021..0.0013
    TraceFigureData f = ExactFigure(26, 8, 0.0005, 0.0135, -0.0021, 0.0013);
    Canvas c = DrawTraceFigure(f);
    for (const ShownPanel& p : TraceFigurePanels(f)) {
        SCOPED_TRACE(p.name);
        const Place& at = p.place;
        ASSERT_GE(p.alphaTicks.values.size(), 3u);
        ASSERT_GE(p.betaTicks.values.size(), 3u);
        // Tick marks below the frame exactly where the list says, and nowhere else
        std::vector<int> marks;
        for (int x = at.left; x < at.left + at.width; ++x)
            if (IsInk(c.At(x, at.top + at.height + 4))) marks.push_back(x);
        ASSERT_EQ(marks.size(), p.alphaTicks.values.size());
        for (std::size_t i = 0; i < marks.size(); ++i) {
            double x = at.left + (p.alphaTicks.values[i] - p.values.alphaMin) / (p.values.alphaMax - p.values.alphaMin) * at.width;
            EXPECT_NEAR(marks[i], x, 1.0);
            // Its label under it, its digits as high as a 12-pixel font's (0.73 of its size in this font)
            Box label = InkBox(c, marks[i] - 40, at.top + at.height + 8, marks[i] + 40, at.top + at.height + 34);
            ASSERT_FALSE(label.Empty());
            EXPECT_GE(label.y1 - label.y0 + 1, 9);
        }
        marks.clear();
        for (int y = at.top; y < at.top + at.height; ++y)
            if (IsInk(c.At(at.left - 4, y))) marks.push_back(y);
        ASSERT_EQ(marks.size(), p.betaTicks.values.size());
        for (std::size_t i = 0; i < marks.size(); ++i) {
            double y = at.top + (p.values.betaMax - p.betaTicks.values[marks.size() - 1 - i]) /
                                    (p.values.betaMax - p.values.betaMin) * at.height;
            EXPECT_NEAR(marks[i], y, 1.0);
        }
    }
}

TEST(Figures, AreWideEnoughForAPageColumn) {
    struct Case {
        const char* name;
        TraceFigureData f;
    } cases[] = {{"square", ExactFigure(32, 32, -0.015, 0.015, -0.015, 0.015)},
                 {"wide", ExactFigure(40, 4, -0.015, 0.015, -0.001, 0.001)},
                 {"tall", ExactFigure(4, 40, -0.001, 0.001, -0.015, 0.015)}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_GE(DrawTraceFigure(k.f).Width(), MinFigureWidth);
        DensityFigureData d{{"density"}, k.f.expected, "probability per cell"};
        EXPECT_GE(DrawDensityFigure(d).Width(), MinFigureWidth);
        EXPECT_EQ(DensityFigurePanels(d).size(), 2u);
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
    EXPECT_FALSE(InkBox(c, zeroX - 15, below + 10, zeroX + 15, below + 30).Empty());
    EXPECT_FALSE(InkBox(c, p.left, below + 40, p.left + p.width, below + 64).Empty());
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

TEST(TraceFigure, DifferenceScaleIsFixedAtFiveStandardErrors) {
    // 100 rays expected per cell; one cell 2.5 standard errors high, another 20
    TraceFigureData f = ExactFigure(10, 10, -0.01, 0.01, -0.01, 0.01);
    f.traced.at(2, 2) += 25;
    f.traced.at(7, 7) += 200;
    Canvas c = DrawTraceFigure(f);
    TraceFigureLayout l = LayOutTraceFigure(f);
    auto alike = [](Rgb got, Rgb want) { return std::abs(got.r - want.r) <= 1 && std::abs(got.g - want.g) <= 1 && std::abs(got.b - want.b) <= 1; };
    EXPECT_TRUE(alike(CellPixel(c, l.difference, f.traced, 2, 2), DivergingColour(0.75)));
    EXPECT_TRUE(alike(CellPixel(c, l.difference, f.traced, 7, 7), DivergingColour(1.0)));
}

TEST(TraceFigure, HatchesTheCellsTheFitPoolsAndSaysSo) {
    // 1000 rays over 10 x 10 cells: the corner cells expect 1 ray each, the rest about 10
    TraceFigureData f = ExactFigure(10, 10, -0.01, 0.01, -0.01, 0.01);
    f.rays = 1000;
    for (double& v : f.expected.values) v = 0.0;
    double share = 1.0 / 96 * (1 - 4 * 0.001);
    for (int a = 0; a < 10; ++a)
        for (int b = 0; b < 10; ++b) {
            bool corner = (a == 0 || a == 9) && (b == 0 || b == 9);
            f.expected.at(a, b) = corner ? 0.001 : share;
            f.traced.at(a, b) = std::round(f.rays * f.expected.at(a, b));
        }
    std::vector<ShownPanel> panels = TraceFigurePanels(f);
    ASSERT_EQ(panels[2].leftOut.size(), f.expected.values.size());
    Canvas c = DrawTraceFigure(f);
    TraceFigureLayout l = LayOutTraceFigure(f);
    const Place& p = l.difference;
    auto cellPixels = [&](int a, int b, int* grey, int* white) {
        int x0 = p.left + a * p.width / 10, y0 = p.top + (9 - b) * p.height / 10;
        *grey = *white = 0;
        for (int y = y0 + 2; y < y0 + p.height / 10 - 2; ++y)
            for (int x = x0 + 2; x < x0 + p.width / 10 - 2; ++x) *grey += c.At(x, y) == Rgb{140, 140, 140}, *white += c.At(x, y) == White;
    };
    struct Case {
        int a, b;
        bool hatched;
    } cases[] = {{0, 0}, {9, 0}, {0, 9}, {9, 9}, {5, 5}, {1, 0}, {0, 1}};
    for (Case k : cases) {
        k.hatched = (k.a == 0 || k.a == 9) && (k.b == 0 || k.b == 9);
        int grey, white;
        cellPixels(k.a, k.b, &grey, &white);
        SCOPED_TRACE(testing::Message() << "cell " << k.a << "," << k.b << (k.hatched ? " left out" : " compared"));
        EXPECT_EQ(panels[2].leftOut[static_cast<std::size_t>(k.a) * 10 + k.b], k.hatched);
        if (k.hatched) EXPECT_GT(grey, 0);
        else EXPECT_EQ(grey, 0);
    }
    // The legend names the hatching; a figure with none has no legend
    EXPECT_FALSE(InkBox(c, l.legend.left, l.legend.top, l.width, l.legend.top + l.legend.height).Empty());
    TraceFigureData even = ExactFigure(10, 10, -0.01, 0.01, -0.01, 0.01);
    TraceFigureLayout evenLayout = LayOutTraceFigure(even);
    EXPECT_TRUE(TraceFigurePanels(even)[2].leftOut.empty());
    EXPECT_TRUE(InkBox(DrawTraceFigure(even), evenLayout.legend.left, evenLayout.legend.top, evenLayout.width,
                       evenLayout.legend.top + evenLayout.legend.height).Empty());
}

TEST(TraceFigure, TheZeroMarksAreNamedInALegend) {
    // The triangles outside the frames had no legend; a figure whose cells hold no zero offset has neither
    const Rgb zeroMark{0, 110, 200};
    auto marksBelow = [&](const Canvas& c, int top) {
        int n = 0;
        for (int y = top; y < c.Height(); ++y)
            for (int x = 0; x < c.Width(); ++x) n += c.At(x, y) == zeroMark;
        return n;
    };
    struct Case {
        const char* name;
        TraceFigureData f;
        bool zero;
    } cases[] = {{"about zero", ExactFigure(10, 10, -0.01, 0.01, -0.01, 0.01), true},
                 {"away from zero", ExactFigure(10, 10, 0.002, 0.01, 0.002, 0.01), false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TraceFigureLayout l = LayOutTraceFigure(k.f);
        Canvas c = DrawTraceFigure(k.f);
        EXPECT_EQ(marksBelow(c, l.traced.top + l.traced.height + 8) > 0, k.zero);
        EXPECT_EQ(InkBox(c, l.zeroLegend.left, l.zeroLegend.top, l.zeroLegend.left + l.zeroLegend.width,
                         l.zeroLegend.top + l.zeroLegend.height).Empty(), !k.zero);
        DensityFigureData d{{"density"}, k.f.expected, "probability per cell"};
        Canvas density = DrawDensityFigure(d);
        EXPECT_EQ(marksBelow(density, DensityFigurePanels(d)[0].place.top + DensityFigurePanels(d)[0].place.height + 8) > 0,
                  k.zero);
    }
}

TEST(TraceFigure, LogScaleSaysWhyTheLobeEndsInAnEdge) {
    TraceFigureData f = ExactFigure(10, 10, -0.01, 0.01, -0.01, 0.01);
    TraceFigureLayout linear = LayOutTraceFigure(f);
    f.scale = ColourScale::Log;
    TraceFigureLayout log = LayOutTraceFigure(f);
    ASSERT_GT(log.height, linear.height);
    EXPECT_FALSE(InkBox(DrawTraceFigure(f), 0, log.captionTop, log.width, log.height).Empty());
}
