// Figure.h - heat maps of offsets that stand on their own: title, axes with
// ticks in direction-cosine units (alpha to the right, beta up), colour bars
// with their scale named.
//
// A trace figure has three panels: the traced rays per cell, the rays per
// cell the tables imply (both on one shared colour scale, linear or
// logarithmic), and the difference in standard errors per cell,
// (traced - expected) / sqrt(expected), on a diverging scale of its own.
// The expected count is taken as at least one ray in that quotient, so that
// a stray ray where none is expected counts as one standard error, not as
// infinitely many. The point alpha = beta = 0 is marked by triangles outside
// each panel's frame, so that no mark covers a cell.
//
// Panels show a histogram's own rectangle of cells, which need be neither
// square nor the whole window; alpha and beta have equal units on screen
// unless that would make a panel narrower than MinPanelSide pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/probe/core/OffsetHistogram.h"
#include "tools/probe/figures/Canvas.h"

namespace probe {

enum class ColourScale { Linear, Log };

// The log scale spans this many decades below the peak; smaller values take
// the bottom colour.
constexpr double LogDecades = 4.0;
// The longer side of a panel, and the least either side may be, in pixels.
constexpr int PanelSide = 300;
constexpr int MinPanelSide = 120;

struct TraceFigureData {
    std::vector<std::string> title;  // first line large; then details
    OffsetHistogram traced;          // rays counted per cell
    OffsetHistogram expected;        // probability per cell, the same cells
    std::int64_t rays = 0;           // rays scattered: expected count = rays * probability
    ColourScale scale = ColourScale::Linear;
};

struct DensityFigureData {
    std::vector<std::string> title;
    OffsetHistogram density;   // any non-negative quantity per cell
    std::string quantity;      // what the colour bar measures, "probability per cell"
    ColourScale scale = ColourScale::Linear;
};

// The difference in standard errors per cell, as described above; throws
// std::invalid_argument if the two histograms' cells differ.
OffsetHistogram StandardisedDifference(const OffsetHistogram& counts, const OffsetHistogram& probabilities,
                                       std::int64_t rays);

// Ticks at round values (1, 2 or 5 times a power of ten) inside lo..hi, at
// most about `count` of them.
std::vector<double> RoundTicks(double lo, double hi, int count);

// Where a trace figure's parts lie on its canvas, in pixels.
struct Place {
    int left = 0, top = 0, width = 0, height = 0;
};
struct TraceFigureLayout {
    int width = 0, height = 0, titleHeight = 0;
    Place traced, expected, difference;  // the panels
    Place sharedBar, differenceBar;      // their colour bars
};
TraceFigureLayout LayOutTraceFigure(const TraceFigureData& figure);

// What a panel shows, cell by cell, and where: for a reader's pointer to read.
struct ShownPanel {
    std::string name;
    Place place;
    OffsetHistogram values;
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
