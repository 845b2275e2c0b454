// MeasuredFileReading.h - the import's files (MeasuredImport.h) read one at a
// time, with what the command line and the files' points say of them.
//
// ReadMeasuredFile, ChooseSide and FindMeasuredUsageProblem (declared in
// MeasuredImport.h) live here with these helpers. A file is recognised by its
// first non-blank line, never by its name, and only a regular file is read (a
// pipe or a device could block or never end). The sides a file holds are
// those of its points' heights: grazing points count for neither, and a file
// or a set of files that holds both is refused unless --side chooses. Data
// that hold no light are refused naming the file and the line of the first
// incidence.
#pragma once

#include <array>
#include <vector>

#include "tools/probe/geometry/Geometry.h"
#include "tools/probe/sources/measured/MeasuredFile.h"
#include "tools/probe/sources/measured/MeasuredImport.h"

namespace probe::measured_import {

// Which sides the points of `f` hold (reflection, transmission); grazing points count for neither.
std::array<bool, 2> SidesOf(const MeasuredFile& f);

// Which sides the points of `f` hold, as SidesOf; throws naming the file when it holds both.
std::array<bool, 2> SidesHeld(const MeasuredFile& f);

// The one side that the files' sides held name; throws when they name both.
Side SideOfFiles(const std::vector<std::array<bool, 2>>& held);

// What the command line says about every file, as the readers take it.
ParseOptions ParseOptionsOf(const MeasuredOptions& options);

// Refuse data that hold no light.
void RequireLight(const MeasuredFile& file);

}  // namespace probe::measured_import
