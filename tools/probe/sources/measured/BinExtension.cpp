#include "tools/probe/sources/measured/BinExtension.h"

#include <cmath>
#include <stdexcept>

#include "tools/probe/geometry/Geometry.h"
#include "tools/probe/sources/measured/MeasuredWarnings.h"
#include "tools/probe/system/FormatNumbers.h"

namespace probe::measured_import {

namespace {

// Record which extension served a bin, and from which angle.
void NoteExtension(Extension extension, double fromDeg, BinRecord* b) {
    b->figures["extension"] = ExtensionName(extension);
    b->figures["extended_from_deg"] = fromDeg;
}

}  // namespace

std::array<AngleChoice, BinCount> ChooseBinAngles(const std::vector<double>& measuredDeg, const std::string& extend) {
    std::vector<double> missing;
    std::array<AngleChoice, BinCount> choices;
    for (int k = 0; k < BinCount; ++k) {
        choices[k] = ChooseMeasuredAngles(measuredDeg, BinAngleDeg(k), ExtensionNamed(extend));
        if (choices[k].kind == AngleChoice::Missing) missing.push_back(BinAngleDeg(k));
    }
    if (!missing.empty())
        throw std::runtime_error("no measurement at or on both sides of " + AngleList(missing) +
                                 " deg (measured: " + AngleList(measuredDeg) +
                                 " deg): measure those angles, or add --extend shift-invariant (or --extend "
                                 "nearest) to serve them from the nearest one");
    return choices;
}

void NoteNearestAngle(double binDeg, double fromDeg, BinRecord* b) {
    b->madeFrom = FormatNumbers("nearest measured angle, %g deg", fromDeg);
    NoteExtension(Extension::Nearest, fromDeg, b);
    b->Warn("nearest-angle", FormatNumbers("no measurement at %g deg: the nearest measured angle, %g deg, serves it "
                                           "(--extend nearest)",
                                           binDeg, fromDeg));
}

void NoteShiftInvariant(double fromDeg, BinRecord* b) {
    NoteExtension(Extension::ShiftInvariant, fromDeg, b);
    b->madeFrom = FormatNumbers("shift-invariant extension from %g deg", fromDeg);
    double change =
        std::pow(std::cos(mvt::RadiansFromDegrees(*b->angleDeg)) / std::cos(mvt::RadiansFromDegrees(fromDeg)), 2) - 1.0;
    b->Warn("shift-invariant", FormatNumbers("no measurement at %g deg: the lobe measured at %g deg serves it with its "
                                             "BSDF held fixed as a function of b - b0 (--extend shift-invariant), as "
                                             "the ABg model assumes; ",
                                             *b->angleDeg, fromDeg) +
                                   FormatNumbers("a Rayleigh-Rice surface's W would differ from this one's by %+.1f %% "
                                                 "((cos %g / cos %g)^2 - 1)",
                                                 100.0 * change, *b->angleDeg, fromDeg));
    // Held fixed in b - b0, the BSDF moves with b0 by the difference of the sines, and so does the unit disc the
    // points cover: at the bin's angle a crescent of the exit disc that wide takes its BSDF from beyond the
    // measured hemisphere's edge, where no point is, while the points moved past the far edge leave it
    double shift =
        std::fabs(std::sin(mvt::RadiansFromDegrees(*b->angleDeg)) - std::sin(mvt::RadiansFromDegrees(fromDeg)));
    b->Warn("total-power-unknown",
            FormatNumbers("T and measured_power are unknown: moved from %g deg, the lobe's BSDF shifts by %.3g in "
                          "projected direction (sin %g - sin %g), ",
                          fromDeg, shift, *b->angleDeg, fromDeg) +
                FormatNumbers("so a crescent of the exit hemisphere's unit disc up to %.3g wide, at its edge, would "
                              "take its BSDF from directions beyond the measured hemisphere, which no point measured; "
                              "W and the tables, within the window, are known",
                              shift));
}

}  // namespace probe::measured_import
