// Fuzz target: arbitrary contents for one bin file, then calls that use it.
//
// Input: byte 0 picks the bin (byte 0 mod 5) and how the rest is read
// (bit 7 clear: raw, the file is bytes 3.. repeated to a length of
// bytes 1-2 x 4 bytes, up to 262140; bit 7 set: a valid file patched by
// records of a 2-byte value index and an 8-byte value). The other four files
// stay valid. The set is loaded afresh for every input, and rays at and
// around the bin's angle are scattered through it.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "tests/support/ScatterEvent.h"
#include "plugin/ScatterData.h"
#include "tables/BinStore.h"

using namespace mvt;

static std::unique_ptr<BinStore> store = std::make_unique<BinStore>();
static int loadState;  // 0: not yet read for this input, 1: loaded, 2: refused

// Load the set through the file reader, once for each input.
static const BinStore* LoadFresh(const void* baseDirectory) {
    if (loadState == 0) loadState = LoadBinStore(store.get(), baseDirectory) ? 1 : 2;
    return loadState == 1 ? store.get() : nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size < 3) return 0;
    const std::string& dir = fuzzing::ValidTableDirectory();
    int index = input[0] % BinCount;
    std::vector<char> file;
    if (input[0] & 0x80) {
        // A valid file with some values replaced
        fixture::BinValues values = fixture::SkewedBin(index);
        for (std::size_t at = 1; at + 10 <= size; at += 10) {
            std::size_t slot = (input[at] | (input[at + 1] << 8)) % values.size();
            std::memcpy(&values[slot], input + at + 2, sizeof(double));
        }
        file.resize(BinFileBytes);
        std::memcpy(file.data(), values.data(), BinFileBytes);
    } else {
        std::size_t length = 4u * (input[1] | (input[2] << 8));
        file.resize(length, 0);
        for (std::size_t i = 0; i < length && size > 3; ++i) file[i] = static_cast<char>(input[3 + i % (size - 3)]);
    }
    std::string path = dir + "/KTZ/" + fixture::BinFileName(BinIdFromIndex(index));
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(file.data(), static_cast<std::streamsize>(file.size()));

    // Scatter rays at the bin's own angle and half a band either side
    WorkingTables tables = {nullptr, 0};
    loadState = 0;
    for (double angle : {5.0 * index - 2.5, 5.0 * index, 5.0 * index + 2.5}) {
        if (angle < 0.0 || angle > 20.0) continue;
        for (double seed : {1.0, 77.0, 4e9}) {
            fixture::ScatterEvent event(dir, angle, seed * 13.0, seed);
            double before[fixture::ScatterDataSize];
            std::memcpy(before, event.data, sizeof before);
            int result = RunScatterCallOn(event.data, LoadFresh, &tables);
            fuzzing::CheckCall(result, before, event.data);
        }
    }
    // Put the valid file back for the next input
    fixture::WriteBinFile(path, fixture::SkewedBin(index));
    return 0;
}
