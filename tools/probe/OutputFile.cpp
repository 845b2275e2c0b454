/*
 * Writes a text under a hidden, randomly named file and renames it onto the target, so that
 * readers of the target don't meet a half-written text.
 */
#include "OutputFile.h"

#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>

namespace probe {

std::string RandomHexName() {
    std::random_device entropy;
    std::uint64_t bits = (std::uint64_t(entropy()) << 32) ^ entropy();
    std::string name(16, '0');
    // Lowest four bits first: bits ending in 0x1f give a name starting "f1".
    for (int i = 0; i < 16; ++i) name[i] = "0123456789abcdef"[(bits >> (4 * i)) & 15];
    return name;
}

void WriteFileWhole(const std::filesystem::path& path, const std::string& text) {
    namespace fs = std::filesystem;
    std::string name = path.filename().string();
    name.insert(0, 1, '.');
    name += ".partial-" + RandomHexName();
    // In the target's own folder, since a rename cannot cross file systems.
    fs::path partial = path.parent_path() / name;
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes, so late write errors show in the test below.
    out.close();
    std::error_code error;
    if (out) fs::rename(partial, path, error);
    if (!out || error) {
        std::string reason = error ? ": " + error.message() : ": check that its folder exists and is writable";
        fs::remove(partial, error);
        throw std::runtime_error("cannot write " + path.string() + reason);
    }
}

}  // namespace probe
