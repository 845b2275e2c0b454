#include "BinChoice.h"

#include <cmath>

#include "MathFunctions.h"
#include "tables/ModelConstants.h"
#include "tables/ModelFacts.h"

namespace mvt {

bool ChooseBinId(double l, double m, double n, RandomState* random, BinChoice* choice) {
    // Refuse directions that give no angle or no azimuth
    if (!std::isfinite(l) || !std::isfinite(m) || !std::isfinite(n)) return false;

    // Find the incidence angle, with rounding just past +-1 clamped away
    double nc = n > 1.0 ? 1.0 : (n < -1.0 ? -1.0 : n);
    // acos(1) is +0 exactly in every conforming library: no call for it
    double theta = nc == 1.0 ? 0.0 : ArcCosine(nc) * DegreesPerRadian;
    if (theta > MaxIncidenceDeg) return false;
    if (theta < SnapAngleDeg) theta = 0.0;

    // At normal incidence the azimuth is 0 whatever the signs of the zeros:
    // atan2(+-0, -0) would be +-pi and turn the lobe by half a turn
    if (l == 0.0 && m == 0.0) {
        choice->cosPhi = 1.0;
        choice->sinPhi = 0.0;
    } else {
        // Compute the azimuth through degrees, as the tables were made
        double phi = RadiansFromDegrees(ArcTangent2(m, l) * DegreesPerRadian);
        choice->cosPhi = Cosine(phi);
        choice->sinPhi = Sine(phi);
    }

    // Find the band's lower edge t; theta lies in [0, 20] here, so truncation
    // is floor, and the band number t / 5 is a whole number from 0 to 4
    int band = static_cast<int>(theta / BandWidthDeg);
    double t = BandWidthDeg * band;

    // Pick the upper bin with odds rising linearly across the band
    double u;
    do {
        u = UniformDraw(random);
    } while (u == 0.0);
    int upper = UpperOddsPerDegree * (theta - t) > u;

    // The two neighbours are bins band and band + 1, ids (band + 1) * 100 + 1
    // and 100 more; the upper one is never taken at 20 degrees, where
    // theta - t is 0, so the index always names a bin
    int index = band + upper;
    if (index < 0 || index >= BinCount) return false;
    choice->binId = BinIdFromIndex(index);
    return true;
}

}  // namespace mvt
