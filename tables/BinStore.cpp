#include "BinStore.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "BinFileReader.h"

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

}  // namespace mvt
