// Density.h - where a table set's scatter distribution comes from, and how a
// set is written from it.
//
// A source turns its input into five densities over the 128 x 128 offset grid
// (the Density type, in TableSet.h), one per bin angle, and nothing else:
// sources/GaussianSource.h (an elliptical Gaussian whose centre and widths
// change with the angle) and sources/CsvGridSource.h (five CSV grids).
// Everything after that is shared: WriteTablesFromDensities (TableSetWriter.h)
// builds the tables and writes the set whole or not at all, keeping the
// densities beside it (SourceDensities.h) for a trace to compare with.
#pragma once

#include "SourceDensities.h"
#include "TableSet.h"
#include "TableSetWriter.h"
#include "sources/CsvGridSource.h"
#include "sources/GaussianSource.h"
