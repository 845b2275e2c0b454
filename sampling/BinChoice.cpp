#include "BinChoice.h"

#include <cmath>

#include "tables/ModelConstants.h"

namespace mvt {

bool ChooseBinId(double l, double m, double n, RandomState* random, BinChoice* choice) {
    // Refuse directions that give no angle or no azimuth
    if (!std::isfinite(l) || !std::isfinite(m) || !std::isfinite(n)) return false;

    // Find the incidence angle, with rounding just past +-1 clamped away
    double nc = n > 1.0 ? 1.0 : (n < -1.0 ? -1.0 : n);
    double theta = std::acos(nc) * DegreesPerRadian;
    if (theta > MaxIncidenceDeg) return false;
    if (theta < SnapAngleDeg) theta = 0.0;

    // Compute the azimuth through degrees, as the tables were made
    double phi = ((std::atan2(m, l) * DegreesPerRadian) * Pi) / 180.0;
    choice->cosPhi = std::cos(phi);
    choice->sinPhi = std::sin(phi);

    // Find the band's lower edge and its two neighbouring bins; theta lies in
    // [0, 20] here, so truncation is floor, and t / 5 is the band number itself
    double band = static_cast<int>(theta / BandWidthDeg);
    double t = BandWidthDeg * band;
    double lowerId = (band + 1.0) * 100.0 + 1.0;

    // Pick the upper bin with odds rising linearly across the band
    double u;
    do {
        u = UniformDraw(random);
    } while (u == 0.0);
    // The ids are whole numbers, so adding 100 for the upper one is exact and needs no branch
    double chosen = lowerId + 100.0 * (0.2 * (theta - t) > u);

    // Convert to an id only once it is known to name a bin; it is integral,
    // so adding a half and truncating rounds it
    if (!(chosen >= FirstBinId && chosen <= LastBinId)) return false;
    choice->binId = static_cast<int>(chosen + 0.5);
    return true;
}

}  // namespace mvt
