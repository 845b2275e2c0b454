// Fuzz target: arbitrary comma-separated angle tables. Input byte 0 picks the
// options (bit 0 degrees, bit 1 values read as DSF, bit 2 the column "Y"),
// the rest is the file.
#include "MeasuredFileFuzz.h"
#include "tools/probe/sources/measured/AngleTableReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    return fuzzing::RunMeasuredParser(input, size, probe::ParseAngleTable);
}
