// FitFigure.h - the figure of a fit: log10 BSDF against x = |b - b0| on a
// log scale, the data coloured by incidence angle and the model drawn
// through them (in the plane of incidence, where K-correlation's cos theta_s
// is taken), and below it the residuals, log10 data - log10 model in decades,
// point by point. Values <= 0 cannot be drawn on a log scale; their count is
// stated under the title. The x axis begins at the decade LowestAxisDecade
// chooses from the data's spread: points below it (at the specular direction
// itself x is 0 or ~1e-17) are drawn at its left edge as open squares, and
// the title says how many; the model is drawn over the axis only, and every
// curve stays inside its frame.
#pragma once

#include <string>
#include <vector>

#include "tools/probe/figures/Canvas.h"
#include "tools/probe/sources/fit/FitRecord.h"

namespace probe {

struct FitFigureSeries {
    double thetaDeg = 0.0;
    std::vector<double> x, logY, residual;  // the data
    std::vector<double> curveX, curveLogY;  // the model
};

struct FitFigureData {
    std::vector<std::string> title;
    std::vector<FitFigureSeries> series;  // by incidence angle, rising
    std::size_t notShown = 0;             // values <= 0
    int lowestDecade = -4, highestDecade = 0;  // the x axis, as exponents of 10
    std::size_t atEdge = 0;                    // points below the axis, drawn at its edge
};

FitFigureData FitFigureOf(const FitSummary& summary, const FitData& data);
Canvas DrawFitFigure(const FitFigureData& figure);

}  // namespace probe
