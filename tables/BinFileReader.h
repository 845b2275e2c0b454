// BinFileReader.h - reading one bin file, and only from a regular file.
//
// A table path that names anything but a regular file (a folder, a named
// pipe, a device) is refused before a byte is read, and the file is opened
// without blocking, so that a pipe with no writer behind it can never hold
// up the host: it counts as a file that cannot be read. The first
// BinFileBytes bytes are read straight into the bin's tables, whose layout
// is the file's; bytes past them are ignored.
#pragma once

#include "BinStore.h"

namespace mvt {

// Read the bin file at `path` into `bin`. Returns false when the path is not
// a regular file, cannot be opened, or holds fewer than BinFileBytes bytes;
// `bin` is then partly overwritten and must not be used.
bool ReadBinFile(const char* path, BinTables* bin);

}  // namespace mvt
