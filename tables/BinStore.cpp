#include "BinStore.h"

#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <thread>

namespace mvt {

static_assert(std::endian::native == std::endian::little,
              "bin files hold little-endian doubles, read as they lie");

bool ComposeBinPath(char (&path)[PathBytes], const char* baseDirectory, int id) {
    path[0] = '\0';
    // Refuse a directory that is unterminated or too long for the buffer
    const void* end = std::memchr(baseDirectory, '\0', BaseDirectoryBytes);
    if (end == nullptr) return false;
    std::size_t length = static_cast<std::size_t>(static_cast<const char*>(end) - baseDirectory);
    if (length > MaxBaseDirectoryLength) return false;

    // Append the fixed file part and the three-digit id
    int written = std::snprintf(path, PathBytes, "%s", baseDirectory);
    written += std::snprintf(path + written, PathBytes - written, BinFileNameFormat,
                             BinFilePart, id);
    return written > 0 && static_cast<std::size_t>(written) < PathBytes;
}

// Read `count` doubles with one read; true only if all of them arrived.
static bool ReadValues(std::FILE* file, double* values, std::size_t count) {
    return std::fread(values, sizeof(double), count, file) == count;
}

static bool ReadBinFile(const char* path, BinTables* bin) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    bool complete = std::fseek(file, 0, SEEK_SET) == 0;
    for (TableBlock& block : bin->block) {
        complete = complete && ReadValues(file, block.marginal, Levels);
        complete = complete && ReadValues(file, &block.scalar, 1);
        complete = complete && ReadValues(file, block.conditional, ConditionalEntries);
    }
    std::fclose(file);
    return complete;
}

bool LoadBinStore(BinStore* store, const void* baseDirectory) {
    // Take a private copy of the host's directory text
    char directory[BaseDirectoryBytes];
    std::memcpy(directory, baseDirectory, BaseDirectoryBytes);

    for (int index = 0; index < BinCount; ++index) {
        char path[PathBytes];
        if (!ComposeBinPath(path, directory, BinIdFromIndex(index))) return false;
        if (!ReadBinFile(path, &store->bin[index])) return false;
    }
    return true;
}

static BinStore processStore;
static std::atomic<bool> tablesLoaded{false};
static std::atomic_flag loadInProgress = ATOMIC_FLAG_INIT;

const BinStore* AcquireBinStore(const void* baseDirectory) {
    if (tablesLoaded.load(std::memory_order_acquire)) return &processStore;

    // Let one thread load; the others wait here until it is done
    while (loadInProgress.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    bool loaded = tablesLoaded.load(std::memory_order_relaxed) ||
                  LoadBinStore(&processStore, baseDirectory);
    // Publish the store only once all five files are in
    if (loaded) tablesLoaded.store(true, std::memory_order_release);
    loadInProgress.clear(std::memory_order_release);
    return loaded ? &processStore : nullptr;
}

}  // namespace mvt
