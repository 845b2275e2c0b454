// MeasuredWarnings.h - what a measured bin's record says of the measurements
// behind it (MeasuredImport.h): each note warns and, where a figure serves a
// script, records it, and none changes a density or a power.
//
// A bin served by measurements at several angles within MatchDeg of its own
// records them (measured_at_deg); one incidence measured more than once is
// named with where each was measured, as one file under two names looks just
// so; several azimuths of one angle are averaged in the ray frame, said once
// for the set, and a bin made from them records them with how far apart their
// centres and widths are (azimuths_deg, azimuth_spread). A core within
// 0.25 deg of the unscattered direction holding more than half the window's
// power is a specular beam or a very narrow diffuser; without --exclude-specular
// it is said only where the core stands above the fall-off of the ring around
// it as that option's own checks judge (SpecularExclusion.h), or where the ring
// holds too few points to tell; with it only the scatter outside the cone set
// aside is judged.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/probe/sources/measured/MeasuredLobes.h"
#include "tools/probe/sources/measured/SpecularExclusion.h"
#include "tools/probe/tableset/TableSetRecord.h"

namespace probe::measured_import {

// The angles as a message lists them: "10, 20, 30".
std::string AngleList(const std::vector<double>& angles);

// A bin served by measurements at several angles within MatchDeg of its own: say so, and record them.
void NoteNearAngles(const Lobe& lobe, BinRecord* b);

// A bin whose lobe holds one incidence (angle and azimuth) measured more than once: averaged as any
// other, but said, naming where each was measured, as one file copied under two names or two samples
// given by mistake look just so.
void NoteRepeatedIncidences(const Lobe& lobe, BinRecord* b);

// Repeats of one incidence are averaged too, but only other azimuths are worth a warning.
void WarnOfAzimuths(const std::vector<Lobe>& lobes, MadeSet* set);

// A bin made from measurements at several azimuths records them and how far apart they are.
void RecordAzimuthSpread(const Lobe& lobe, BinRecord* b);

// Warn of a core about the unscattered direction that holds most of the window's power;
// `fill` is the members' --exclude-specular fill, if any, and `core` what --exclude-specular's
// checks would find of the members' cores without it.
void WarnOfSpecularCore(const std::optional<SpecularFill>& fill, SpecularCore core, const Density& density,
                        BinRecord* b);

}  // namespace probe::measured_import
