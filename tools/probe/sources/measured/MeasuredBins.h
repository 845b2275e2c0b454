// MeasuredBins.h - each bin of the import (MeasuredImport.h) made from the
// lobes its angle choice names (BinExtension.h).
//
// A bin at a measured angle takes that lobe's density, powers and coverage as
// they are; one between two measured angles moves both neighbours' points to
// the blended centre and width and blends them (BinInterpolation.h), its
// powers blended alike; one served by an extension takes the nearest lobe, in
// place or shifted. Each member keeps its own weight and grid, so that the
// bin's W is that of the signed values (MeasuredPowers.h), its sampling is
// judged from the members' own triangles (SamplingCheck.h) and what
// --exclude-specular set aside is recorded per member. Relative values make
// the bin relative: the shape exact, the kept share known where T is, W and T
// unknown. MakeBin
// writes bin k and its density only, so the five bins may be made at once.
#pragma once

#include <vector>

#include "tools/probe/sources/measured/BinInterpolation.h"
#include "tools/probe/sources/measured/MeasuredLobes.h"
#include "tools/probe/sources/measured/MeasurementResampling.h"
#include "tools/probe/tableset/TableSetRecord.h"

namespace probe::measured_import {

// One measurement's points as a bin uses them, moved or where they were, with
// their weight in the bin and what their grid holds.
struct BinMember {
    const Resampled* from;
    std::vector<PlanePoint> moved;  // empty where the points are not moved
    double weight;
    GridResampling grid;
    const std::vector<PlanePoint>& Vertices() const { return moved.empty() ? from->vertices : moved; }
};

// A bin's density, powers and coverage from the lobes its angle choice names.
void MakeBin(int k, const AngleChoice& c, const std::vector<Lobe>& lobes, MadeSet* set);

}  // namespace probe::measured_import
