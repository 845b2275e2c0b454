#include "tools/probe/system/OutputFile.h"

#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>

#include "tools/probe/system/Utf8Path.h"

namespace probe {

std::string RandomHexName() {
    std::random_device entropy;
    std::uint64_t bits = (std::uint64_t(entropy()) << 32) ^ entropy();
    std::string name(16, '0');
    for (int i = 0; i < 16; ++i) name[i] = "0123456789abcdef"[(bits >> (4 * i)) & 15];
    return name;
}

void WriteFileWhole(const std::filesystem::path& given, const std::string& text) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::file_status status = fs::status(given, error);
    if (status.type() == fs::file_type::directory)
        throw std::runtime_error(given.string() + " is a folder; give a file");
    // A FIFO, a device or a terminal (/dev/stdout) is written as it is: a rename would replace it
    if (fs::exists(status) && status.type() != fs::file_type::regular) {
        std::ofstream out(given, std::ios::binary);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        if (!out) throw std::runtime_error("cannot write " + given.string());
        return;
    }
    // Through a link, the file it names is replaced, not the link
    fs::path path = fs::is_symlink(fs::symlink_status(given, error)) && fs::exists(status) ? fs::canonical(given, error) : given;
    if (error) path = given;
    std::string name = path.filename().string();
    name.insert(0, 1, '.');
    name += ".partial-" + RandomHexName();
    fs::path partial = path.parent_path() / PathFromUtf8(name);
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (out) fs::rename(partial, path, error);
    if (!out || error) {
        std::string reason = error ? ": " + error.message() : ": check that its folder exists and is writable";
        fs::remove(partial, error);
        throw std::runtime_error("cannot write " + path.string() + reason);
    }
}

std::string FolderProblem(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    if (path.empty()) return "an empty path; give a folder";
    // The path itself, then each folder above it, up to the first that exists
    for (fs::path p = path; !p.empty(); p = p.parent_path()) {
        std::error_code error;
        fs::file_status status = fs::status(p, error);
        std::string at = p == path ? path.string() : path.string() + ": " + p.string();
        if (status.type() == fs::file_type::directory) return "";
        if (status.type() == fs::file_type::not_found) {
            if (fs::is_symlink(fs::symlink_status(p, error)))
                return at + " is a link to nothing; give a folder, or a path not there yet";
        } else if (error) {
            return at + " cannot be examined (" + error.message() + "); give a folder";
        } else {
            return at + (p == path ? " is a file; give a folder" : " is a file, not a folder; give a path below a folder");
        }
        if (p == p.parent_path()) break;
    }
    return "";
}

}  // namespace probe
