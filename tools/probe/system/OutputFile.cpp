/*
 * Writes a string to a file and reports or tidies the folders around it. Both writers go through
 * one low-level routine that returns a system error number and removes what it left on failure;
 * the callers turn that number into an exception. One writes straight to its target, the other to
 * a randomly named neighbour that is then renamed over the target. The folder functions work on
 * paths alone and keep no state, so a caller must note the topmost missing folder before making
 * any, to hand it back as the limit for the clean-up.
 */
#include "tools/probe/system/OutputFile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <fstream>
#include <random>
#include <stdexcept>

#include "tools/probe/system/Utf8Path.h"

namespace probe {

std::string RandomHexName() {
    std::random_device entropy;
    // Widened to 64 bits before the shift, so the first draw fills the upper half and the second
    // the lower.
    std::uint64_t bits = (std::uint64_t(entropy()) << 32) ^ entropy();
    std::string name(16, '0');
    // Lowest four bits first: bits of 0x1f give "f1" followed by fourteen zeros.
    for (int i = 0; i < 16; ++i) name[i] = "0123456789abcdef"[(bits >> (4 * i)) & 15];
    return name;
}

// Write `bytes` to `path`; 0, or the system's error number, the partial file removed.
static int WriteBytesTo(const std::filesystem::path& path, const std::string& bytes) {
    // Cleared so that a stale value is not taken for this call's failure; where the library sets
    // none, EIO stands in, since 0 would mean success.
    errno = 0;
#ifdef _WIN32
    std::FILE* file = _wfopen(path.c_str(), L"wb");
#else
    std::FILE* file = std::fopen(path.c_str(), "wb");
#endif
    if (!file) return errno != 0 ? errno : EIO;
    // Read once, at the first file opened; a later change of the environment has no effect.
    static const bool fullDisk = std::getenv("SCATTER_PROBE_TEST_FULL_DISK") != nullptr;
    int error = 0;
    if (fullDisk && !bytes.empty()) error = ENOSPC;
    else if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fflush(file) != 0)
        error = errno != 0 ? errno : EIO;
    // Closing can fail too, but an earlier error is kept as the cause. The file is closed before
    // it is removed, since Windows refuses to delete one that is open this way.
    if (std::fclose(file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    if (error != 0) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    return error;
}

void WriteNewFile(const std::filesystem::path& path, const std::string& bytes) {
    if (int error = WriteBytesTo(path, bytes); error != 0)
        throw std::runtime_error("cannot write " + path.string() + ": " + std::generic_category().message(error));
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
        // The flush above brings a late failure into the stream's state before this test.
        if (!out) throw std::runtime_error("cannot write " + given.string());
        return;
    }
    // Through a link, the file it names is replaced, not the link
    fs::path path = fs::is_symlink(fs::symlink_status(given, error)) && fs::exists(status) ? fs::canonical(given, error) : given;
    // A link that cannot be resolved is written at the path as given; a link to nothing is itself
    // replaced by the rename.
    if (error) path = given;
    std::string name = path.filename().string();
    // "out/grid.csv" is first written as "out/.grid.csv.partial-" plus 16 digits; in the same
    // folder, the rename need not cross file systems.
    name.insert(0, 1, '.');
    name += ".partial-" + RandomHexName();
    fs::path partial = path.parent_path() / PathFromUtf8(name);
    int written = WriteBytesTo(partial, text);
    if (written == 0) fs::rename(partial, path, error);
    if (written != 0 || error) {
        std::string reason = written != 0 ? std::generic_category().message(written) : error.message();
        // This call overwrites `error`, so the reason is copied first.
        fs::remove(partial, error);
        throw std::runtime_error("cannot write " + path.string() + ": " + reason);
    }
}

std::string FindFolderProblem(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    if (path.empty()) return "an empty path; give a folder";
    // The path itself, then the folder above it, which must exist: the last folder alone is made
    fs::path parent = path.parent_path();
    if (path.filename().empty()) parent = parent.parent_path();  // "dir/" names dir
    // At most two rounds, `path` then `parent`. For "a/b/c" with only "a" there, "c" is missing,
    // then "b" is, and "b" is reported. A bare "c" has no parent, so the loop ends and it is
    // accepted.
    for (fs::path p = path; !p.empty(); p = p == path ? parent : fs::path()) {
        std::error_code error;
        fs::file_status status = fs::status(p, error);
        std::string at = p == path ? path.string() : path.string() + ": " + p.string();
        if (status.type() == fs::file_type::directory) return "";
        if (status.type() == fs::file_type::not_found) {
            // status follows links, so a broken one also reads as not found; only symlink_status
            // tells the two apart.
            if (fs::is_symlink(fs::symlink_status(p, error)))
                return at + " is a link to nothing; give a folder, or a path not there yet";
            if (p != path)
                return p.string() + ", the folder --out would be made in, does not exist; make it first, or give a "
                                    "folder in one that exists";
        } else if (error) {
            return at + " cannot be examined (" + error.message() + "); give a folder";
        } else {
            return at + (p == path ? " is a file; give a folder" : " is a file, not a folder; give a path below a folder");
        }
        if (p == p.parent_path()) break;
    }
    return "";
}

std::filesystem::path FindFirstMissingFolder(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    fs::path missing;
    std::error_code error;
    // Climbs until something exists, keeping the last path that did not: with only /a there,
    // /a/b/c gives /a/b.
    for (fs::path p = fs::absolute(path); !p.empty() && !fs::exists(p, error); p = p.parent_path()) {
        missing = p;
        // A root is its own parent, so without this a missing root would loop forever.
        if (p == p.parent_path()) break;
    }
    return missing;
}

void RemoveEmptyFoldersUpTo(const std::filesystem::path& folder, const std::filesystem::path& top) {
    namespace fs = std::filesystem;
    fs::path stop = fs::absolute(top).lexically_normal();
    for (fs::path p = fs::absolute(folder).lexically_normal(); !p.empty(); p = p.parent_path()) {
        // Only `top` and the folders below it; only a folder, never a file or a link in its place; only while empty
        fs::path below = p.lexically_relative(stop);
        // Relative to /a, /a/b is "b" and /a is ".", but /x is "../x" and ends the climb.
        if (below.empty() || *below.begin() == "..") return;
        std::error_code error;
        if (fs::symlink_status(p, error).type() != fs::file_type::directory || !fs::is_empty(p, error) || error)
            return;
        if (!fs::remove(p, error) || error || p == stop || p == p.parent_path()) return;
    }
}

}  // namespace probe
