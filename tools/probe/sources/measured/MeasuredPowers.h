// MeasuredPowers.h - the power figures of the measured set (MeasuredImport.h):
// what scales them, what each bin's W and T are, and what leaves them unknown.
//
// --total-power T scales a relative measurement so that its total power is T,
// once it is resampled; it is refused for calibrated files, whose powers are
// their own, and for points that cover less than KnownTotalShare of the exit
// hemisphere's unit disc. A bin's W is that of the signed values: the tables'
// window power less what setting values below zero to 0 added, each member's
// share carried with its points where they were moved. With --exclude-specular
// W is the scatter's with the power law under the peak, and the record adds
// what the peak held and the bracket the flat fill leaves (null powers for
// relative values). T is a lower bound where the points miss more than
// 1 - CompleteShare of the disc, and unknown below KnownTotalShare; a power
// above 1 is a scale gone wrong, most often a detector's unit read as
// calibrated. Every refusal throws std::runtime_error naming the file and line
// or the option.
#pragma once

#include <vector>

#include "tools/probe/sources/measured/BinInterpolation.h"
#include "tools/probe/sources/measured/MeasuredBins.h"
#include "tools/probe/sources/measured/MeasuredFile.h"
#include "tools/probe/sources/measured/MeasuredLobes.h"
#include "tools/probe/sources/measured/MeasurementResampling.h"
#include "tools/probe/tableset/TableSetRecord.h"

namespace probe::measured_import {

// Refuse --total-power `totalPower` for a file of calibrated values.
void RefuseTotalPowerOfCalibrated(const MeasuredFile& file, double totalPower);

// Scale a relative measurement so that its total power is `total`; it then
// has a known scale. Throws where the points leave the total unknown.
void ScaleToTotalPower(Resampled* r, double total);

// W of the signed values: the tables' less what clipping added; warns where clipping added any.
void RecordSignedWindowPower(const std::vector<BinMember>& members, const Density& density, BinRecord* b);

// What --exclude-specular set aside from the members, and the bracket on W it
// leaves; powers are null where the values are relative.
void RecordSpecularAside(const std::vector<BinMember>& members, BinRecord* b);

// What the measurements behind a bin leave unknown.
void WarnOfUnknowns(const AngleChoice& c, const std::vector<Lobe>& lobes, BinRecord* b);

// Warn of every bin's powers above 1, once the scale of the values is restored.
void WarnOfPowersAboveOne(MadeSet* set);

}  // namespace probe::measured_import
