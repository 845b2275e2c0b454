// Fuzz target: arbitrary ScatterData against a fixed valid table set.
//
// Input: byte 0 chooses how the rest is read (bit 0: the incident direction
// as raw doubles, or as a unit vector from two angles; bit 1: the valid base
// directory, or arbitrary bytes; bit 2: the real once-per-process store, or a
// store source that also composes every file path from the given bytes).
// Then eight doubles for elements 4 to 9, 16 and 51, then up to 400 bytes of
// base directory. Missing bytes read as zero.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "FuzzSupport.h"
#include "plugin/ScatterData.h"
#include "tables/BinStore.h"

using namespace mvt;

static const BinStore* PreloadedStore() {
    static std::unique_ptr<BinStore> store = [] {
        auto s = std::make_unique<BinStore>();
        char base[BaseDirectoryBytes] = {0};
        std::strncpy(base, fuzzing::ValidTableDirectory().c_str(), sizeof base - 1);
        if (!LoadBinStore(s.get(), base)) std::abort();
        return s;
    }();
    return store.get();
}

// Compose every path from the host's bytes, as a load would, then serve the fixed store.
static const BinStore* ComposePathsThenServe(const void* baseDirectory) {
    for (int k = 0; k < BinCount; ++k) {
        char path[PathBytes];
        if (ComposeBinPath(path, static_cast<const char*>(baseDirectory), BinIdFromIndex(k)) &&
            std::strlen(path) >= PathBytes)
            fuzzing::Fail("a composed path overflows");
    }
    return PreloadedStore();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    std::uint8_t bytes[1 + 8 * 8 + BaseDirectoryBytes] = {0};
    std::memcpy(bytes, input, size < sizeof bytes ? size : sizeof bytes);
    std::uint8_t mode = bytes[0];

    // Fill the array with a pattern, so that any stray write shows
    double data[fixture::ScatterDataSize];
    for (int i = 0; i < fixture::ScatterDataSize; ++i) data[i] = -1000.0 - i;
    const int elements[] = {4, 5, 6, 7, 8, 9, 16, 51};
    for (int i = 0; i < 8; ++i) std::memcpy(&data[elements[i]], bytes + 1 + 8 * i, sizeof(double));
    if (mode & 1) {
        // A unit incident direction from two angles taken from the raw values
        double theta = std::fmod(std::fabs(data[4]), 1.0) * 0.45, phi = std::fmod(std::fabs(data[5]), 7.0);
        if (!std::isfinite(theta) || !std::isfinite(phi)) theta = phi = 0.0;
        data[4] = std::sin(theta) * std::cos(phi), data[5] = std::sin(theta) * std::sin(phi), data[6] = std::cos(theta);
    }
    char* base = reinterpret_cast<char*>(data + BaseDirectory);
    if (mode & 2) {
        std::memcpy(base, bytes + 1 + 64, BaseDirectoryBytes);
    } else {
        std::memset(base, 0, BaseDirectoryBytes);
        std::strncpy(base, fuzzing::ValidTableDirectory().c_str(), BaseDirectoryBytes - 1);
    }

    double before[fixture::ScatterDataSize];
    std::memcpy(before, data, sizeof data);
    static WorkingTables tables = {nullptr, 0};
    int result = (mode & 4) ? RunScatterCallOn(data, ComposePathsThenServe, &tables) : RunScatterCall(data);
    fuzzing::CheckCall(result, before, data);
    return 0;
}
