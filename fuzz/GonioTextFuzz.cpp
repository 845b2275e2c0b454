// Fuzz target: arbitrary goniophotometer text. Input byte 0 picks the
// options (bit 0 degrees, bit 1 values read as DSF, bit 2 a column name),
// the rest is the file.
#include "MeasuredFileFuzz.h"
#include "tools/probe/sources/measured/GonioTextReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    return fuzzing::RunMeasuredParser(input, size, probe::ParseGonioText);
}
