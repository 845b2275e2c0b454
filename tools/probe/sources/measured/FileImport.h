// FileImport.h - the import's files (MeasuredImport.h) read, placed and
// resampled `threads` at a time, in two passes.
//
// ReadAndPlaceFiles reads every file and places each of its measurements, to
// check it and to learn its angle; a file's points are kept for the second
// pass only while the points kept by all files stay below a limit (16 M points,
// 512 MB), and are read again otherwise. ResampleFiles then places and
// resamples only the measurements a bin is made from, a file per task; a file
// read again is refused if it changed in between (by its SHA-256). Both throw
// the failure a lone thread would meet first: every file read, then placed,
// then resampled; a measurement that cannot be resampled keeps its failure
// (Resampled::failure), thrown only if a bin uses it. Ctrl-C stops both
// within milliseconds (Interrupted, with StoppedImport).
#pragma once

#include <array>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/probe/geometry/Geometry.h"
#include "tools/probe/sources/measured/MeasuredFile.h"
#include "tools/probe/sources/measured/MeasuredImport.h"
#include "tools/probe/sources/measured/MeasurementResampling.h"

namespace probe::measured_import {

// One file's share of the import. A first task reads the file and places
// each measurement (to check it, and to learn its angle), keeping the file's
// points only while the points kept by all files stay below KeptPointsLimit;
// once every file is read, the bins' angles say which measurements a bin is
// made from, and a second task places and resamples those alone, reading the
// file again where its points were not kept (and refusing it if it changed
// meanwhile). Failures are kept, not thrown, so that the import throws the one
// a lone thread would have met first: every file read, then placed, then
// resampled; a measurement no bin is made from is never resampled.
struct FileImport {
    MeasuredFile file;
    bool pointsKept = false;
    std::string sha256;
    std::array<bool, 2> sides = {false, false};  // reflection, transmission
    std::optional<Side> placedOn;                // empty until read and its side known
    double largestValue = 0.0;                   // the largest finite magnitude of its values
    std::vector<Resampled> measurements;         // placed and their points freed, until resampled
    std::exception_ptr readFailure, sideFailure, placeFailure, hashFailure;
    // The measurements that could not be placed, by their index in the file, with why
    std::vector<std::pair<std::size_t, std::exception_ptr>> measurementFailures;
};

// Read and place every file, `options.threads` at a time; throws what a lone
// thread would have met first, but of the measurements that cannot be placed
// the first that a bin would be made from, naming the bins' angles it serves
// (one that serves no bin is refused too, and said to serve none). Returns the
// side the points are taken from.
Side ReadAndPlaceFiles(const MeasuredOptions& options, const ParseOptions& parse, std::vector<FileImport>* imports);

// Resample the measurements that `used` names (one flag per measurement of `placed`, in
// file order), `options.threads` files at a time.
void ResampleFiles(const MeasuredOptions& options, const ParseOptions& parse, int scale, const std::vector<char>& used,
                   std::vector<FileImport>* imports, std::vector<Resampled>* placed);

}  // namespace probe::measured_import
