// MeasuredPowers.h - the power figures of the measured set (MeasuredImport.h):
// what scales them, what each bin's W and T are, and what leaves them unknown.
//
// --total-power T scales a relative measurement so that its total power is T,
// once it is resampled; it is refused for calibrated files, whose powers are
// their own, and for points that leave T unknown (KnownTotalPower). A bin's W
// is that of the signed values: the tables' window power less what setting
// values below zero to 0 added, each member's share carried with its points
// where they were moved. With --exclude-specular W is the scatter's with the
// power law under the peak, and the record adds what the peak held and the
// bracket the flat fill leaves (null powers for relative values). Each bin
// records the share of the disc its short triangles cover and the share of T
// its gaps hold (measured_disc_share, gap_power_share), and T's relative error
// (total_power_error, TotalPowerError.h; null where T or the error is
// unknown), warned of beyond 1 %. Where the points miss more than
// 1 - CompleteShare of the disc T counts only what they span: it is a lower
// bound only where linear interpolation does not raise it, and said so
// otherwise. A power above 1 is a scale gone wrong, most often a detector's
// unit read as calibrated. A W above the measured power is interpolated across
// gaps, and refused whatever the options. Every refusal throws
// std::runtime_error naming the file and line or the option.
#pragma once

#include <string>
#include <vector>

#include "tools/probe/sources/measured/BinInterpolation.h"
#include "tools/probe/sources/measured/MeasuredBins.h"
#include "tools/probe/sources/measured/MeasuredFile.h"
#include "tools/probe/sources/measured/MeasuredLobes.h"
#include "tools/probe/sources/measured/MeasurementResampling.h"
#include "tools/probe/tableset/TableSetRecord.h"

namespace probe::measured_import {

// W more than this share above the measured power is more than the two quadratures of the same
// points differ by where their triangles cover the window (a few parts in a thousand).
constexpr double MeasuredPowerMargin = 0.05;

// Refuse --total-power `totalPower` for a file of calibrated values.
void RefuseTotalPowerOfCalibrated(const MeasuredFile& file, double totalPower);

// Scale a relative measurement so that its total power is `total`; it then
// has a known scale. Throws where the points leave the total unknown.
void ScaleToTotalPower(Resampled* r, double total);

// W of the signed values: the tables' less what clipping added; warns where clipping added any.
void RecordSignedWindowPower(const std::vector<BinMember>& members, const Density& density, BinRecord* b);

// Refuse a bin whose W exceeds the power its points measured by more than MeasuredPowerMargin: the
// window's triangles then span gaps between the points that the measured power leaves out, and W
// is the interpolation's across them. No option writes such a bin.
void RefuseWindowPowerFromGaps(const std::vector<BinMember>& members, const BinRecord& b);

// What --exclude-specular set aside from the members, and the bracket on W it
// leaves; powers are null where the values are relative.
void RecordSpecularAside(const std::vector<BinMember>& members, BinRecord* b);

// A total power error beyond this is warned of (total-power-error).
constexpr double MaxTotalPowerError = 0.01;

// Why the points leave T unknown, for a message: "they span ..." or "the triangles longer than ...".
std::string UnknownTotalPowerReason(double spannedShare, double discShare, double measuredPower, double gapPower);

// The bin's measured_disc_share, gap_power_share and total_power_error (null where T is unknown), from the
// lobes its angle choice names; none for a shifted bin.
void RecordTotalPowerFigures(const AngleChoice& c, const std::vector<Lobe>& lobes, BinRecord* b);

// What the measurements behind a bin leave unknown, and how far T may be off.
void WarnOfUnknowns(const AngleChoice& c, const std::vector<Lobe>& lobes, BinRecord* b);

// What most likely made a measured bin's W or T above 1, and what to do (MadeSet::powerCause).
extern const char* const MeasuredPowerCause;

}  // namespace probe::measured_import
