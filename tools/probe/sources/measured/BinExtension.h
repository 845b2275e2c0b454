// BinExtension.h - which measured angles serve each bin of the import
// (MeasuredImport.h), and what a bin served from beyond them records.
//
// ChooseBinAngles chooses, for every bin, its measured angle, the two around
// it, or (with --extend) the nearest one (BinInterpolation.h); it throws
// naming every angle none serves, and the angles measured. A bin served from
// the nearest angle records the extension and the angle (extension,
// extended_from_deg) and warns that it was served so. One served by the
// shift-invariant extension also says what a Rayleigh-Rice surface's W would
// differ by, and that its T and measured_power are unknown: moved in
// projected direction, a crescent at the disc's edge takes its BSDF from
// directions no point measured.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "tools/probe/bins/BinTables.h"
#include "tools/probe/sources/measured/BinInterpolation.h"
#include "tools/probe/tableset/TableSetRecord.h"

namespace probe::measured_import {

// Each bin from its measured angle, between two, or from the nearest; throws naming the missing angles.
std::array<AngleChoice, BinCount> ChooseBinAngles(const std::vector<double>& measuredDeg, const std::string& extend);

// A bin at `binDeg` served by the nearest measured angle, `fromDeg`: what it was made from, and a warning.
void NoteNearestAngle(double binDeg, double fromDeg, BinRecord* b);

// A bin served by the shift-invariant extension: what it was made from, and what it cannot know.
void NoteShiftInvariant(double fromDeg, BinRecord* b);

}  // namespace probe::measured_import
