// Figure.h - heat maps of offsets that stand on their own: a title naming
// the scale, both axes named "alpha (direction cosine)" and "beta (direction
// cosine)" with 3 to 7 ticks at round values, colour bars with their scale
// named. A figure is at least MinFigureWidth pixels wide and its smallest
// text SmallText pixels high, so that one scaled to a page column stays
// legible.
//
// A trace figure has three panels: the traced rays per cell, the rays per
// cell the tables imply (both on one shared colour scale, linear or
// logarithmic, whose bar stands beside them), and the difference in
// standard errors per cell, (traced - expected) / sqrt(expected), on a
// diverging scale fixed at +-DifferenceReach so that figures can be set side
// by side. The expected count is taken as at least one ray in that quotient,
// so that a stray ray where none is expected counts as one standard error,
// not as infinitely many. Cells expecting fewer than MinExpectedPerClass
// rays, which the chi-square fit pools rather than compares one by one, are
// hatched in grey over their colour and named in a legend: white is the
// difference scale's zero. The point alpha = beta = 0 is marked by triangles
// outside each panel's frame, so that no mark covers a cell, and a legend
// line under the panels says what they mark (density figures alike).
//
// On a log scale a caption says why the lobe ends in an edge: the tables
// hold no density beyond their outermost level.
//
// Panels show a histogram's own rectangle of cells, which need be neither
// square nor the whole window; alpha and beta have equal units on screen
// unless that would make a panel narrower than MinPanelSide pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/probe/geometry/OffsetHistogram.h"
#include "tools/probe/figures/Canvas.h"

namespace probe {

enum class ColourScale { Linear, Log };

// The log scale spans this many decades below the peak; smaller values take
// the bottom colour.
constexpr double LogDecades = 4.0;
// The longer side of a panel, and the least either side may be, in pixels.
constexpr int PanelSide = 460;
constexpr int MinPanelSide = 240;
// The narrowest figure, and the height of its smallest text, in pixels.
constexpr int MinFigureWidth = 1600;
constexpr double SmallText = 16;
// The difference scale runs from -DifferenceReach to +DifferenceReach
// standard errors; cells beyond take its end colours.
constexpr double DifferenceReach = 5.0;

struct TraceFigureData {
    std::vector<std::string> title;  // first line large; then details
    OffsetHistogram traced;          // rays counted per cell
    OffsetHistogram expected;        // probability per cell, the same cells
    std::int64_t rays = 0;           // rays scattered: expected count = rays * probability
    ColourScale scale = ColourScale::Linear;
};

// A density figure shows one quantity twice, on a linear scale and on a log
// scale, side by side.
struct DensityFigureData {
    std::vector<std::string> title;
    OffsetHistogram density;   // any non-negative quantity per cell
    std::string quantity;      // what the colour bars measure, "probability per cell"
};

// The difference in standard errors per cell, as described above; throws
// std::invalid_argument if the two histograms' cells differ.
OffsetHistogram StandardisedDifference(const OffsetHistogram& counts, const OffsetHistogram& probabilities,
                                       std::int64_t rays);

// The ticks of one axis: 3 to `most` (at most 7) values inside lo..hi at a
// round step (1, 2, 2.5 or 5 times a power of ten; 2.5 only where no other
// step gives 3 to `most` ticks), as near 5 of them as the step allows, or
// the fewest above `most` where no step gives 3 to `most`; and
// their labels, with as many decimals as the step needs and a true minus
// sign (U+2212). Empty for an empty or reversed range.
struct AxisTicks {
    double step = 0;
    std::vector<double> values;
    std::vector<std::string> labels;
};
AxisTicks TicksFor(double lo, double hi, int most = 7);

// A value as a tick label at this step: "0.0035", "−0.010", "200".
std::string FormatTick(double value, double step);
// A power of ten as text: 1, 10, 100, 1000, else 10 with a superscript exponent.
std::string FormatDecade(int exponent);
// Any value in the figures' style: four significant digits, a power of ten
// written as such ("1.234 × 10⁻⁵") outside 0.001 to 10000, a true minus sign.
std::string FormatValue(double value);

// Where a trace figure's parts lie on its canvas, in pixels.
struct Place {
    int left = 0, top = 0, width = 0, height = 0;
};
struct TraceFigureLayout {
    int width = 0, height = 0, titleHeight = 0;
    Place traced, expected, difference;  // the panels
    Place sharedBar, differenceBar;      // their colour bars
    Place legend;                        // the hatched swatch, its text to the right
    Place zeroLegend;                    // what the triangles outside the frames mark, under the first panels
    int captionTop = 0;                  // the log scale's caption, when there is one
};
TraceFigureLayout LayOutTraceFigure(const TraceFigureData& figure);

// What a panel shows, cell by cell, and where: for a reader's pointer to read.
struct ShownPanel {
    std::string name;
    Place place;
    OffsetHistogram values;
    AxisTicks alphaTicks, betaTicks;  // the ticks drawn along its bottom and its left side
    std::vector<bool> leftOut;        // per cell, as values: hatched (empty: none is)
};
std::vector<ShownPanel> TraceFigurePanels(const TraceFigureData& figure);
std::vector<ShownPanel> DensityFigurePanels(const DensityFigureData& figure);

Canvas DrawTraceFigure(const TraceFigureData& figure);
Canvas DrawDensityFigure(const DensityFigureData& figure);

// Colour ramps: dark to bright for magnitudes, blue-white-red for signed
// values (t from 0 to 1; 0.5 is white).
Rgb MagnitudeColour(double t);
Rgb DivergingColour(double t);

}  // namespace probe
