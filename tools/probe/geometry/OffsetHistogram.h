// OffsetHistogram.h - counts or probabilities of offsets over a rectangle of
// the (alpha, beta) window, in cells of equal size.
//
// The cells need not cover the whole window, nor be square: a trace sizes
// them from the lobe it expects. Cell (a, b) spans alpha from
// alphaMin + a * AlphaStep() and beta from betaMin + b * BetaStep(); alpha
// and beta both rise with the cell index. Offsets outside the rectangle
// fall in no cell.
#pragma once

#include <cmath>
#include <vector>

namespace probe {

struct OffsetHistogram {
    int alphaCells = 0, betaCells = 0;
    double alphaMin = 0.0, alphaMax = 0.0;
    double betaMin = 0.0, betaMax = 0.0;
    std::vector<double> values;  // values[a * betaCells + b]

    double AlphaStep() const { return (alphaMax - alphaMin) / alphaCells; }
    double BetaStep() const { return (betaMax - betaMin) / betaCells; }
    double AlphaCentre(int a) const { return alphaMin + (a + 0.5) * AlphaStep(); }
    double BetaCentre(int b) const { return betaMin + (b + 0.5) * BetaStep(); }
    double& at(int a, int b) { return values[static_cast<std::size_t>(a) * betaCells + b]; }
    double at(int a, int b) const { return values[static_cast<std::size_t>(a) * betaCells + b]; }

    // An empty histogram of the given cells over the given rectangle.
    static OffsetHistogram Over(int alphaCells, int betaCells, double alphaMin, double alphaMax, double betaMin,
                                double betaMax) {
        OffsetHistogram h;
        h.alphaCells = alphaCells, h.betaCells = betaCells;
        h.alphaMin = alphaMin, h.alphaMax = alphaMax, h.betaMin = betaMin, h.betaMax = betaMax;
        h.values.assign(static_cast<std::size_t>(alphaCells) * betaCells, 0.0);
        return h;
    }

    // The cell holding (alpha, beta); false when it lies outside the rectangle.
    bool CellOf(double alpha, double beta, int* a, int* b) const {
        double fa = std::floor((alpha - alphaMin) / AlphaStep()), fb = std::floor((beta - betaMin) / BetaStep());
        if (!(fa >= 0.0 && fa < alphaCells && fb >= 0.0 && fb < betaCells)) return false;
        *a = static_cast<int>(fa), *b = static_cast<int>(fb);
        return true;
    }
};

}  // namespace probe
