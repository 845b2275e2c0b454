/*
 * Sorts a path by its file type first and opens it only if it is a regular file, so that a FIFO
 * with no writer cannot block the check. FindInputFileProblem does the work,
 * DescribeInputFileProblem puts its result into one line, and RequireInputFile throws that line.
 * An empty result means that the file could be opened at that moment.
 */
#include "tools/probe/system/InputFile.h"

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace probe {

namespace fs = std::filesystem;

InputFileProblem FindInputFileProblem(const fs::path& path) {
    std::error_code error;
    // The overload with an error code does not throw, so a failure reaches the switch below as a
    // type.
    fs::file_status status = fs::status(path, error);
    switch (status.type()) {
        case fs::file_type::regular: break;
        case fs::file_type::not_found:
            // status() follows links, so a dangling link also looks missing; symlink_status()
            // examines the link itself and tells the two apart.
            if (fs::is_symlink(fs::symlink_status(path, error)))
                return {"is a link to nothing", "give the file it should name, or mend the link"};
            return {"does not exist", "check the name and the folder, and give an existing file"};
        case fs::file_type::directory: return {"is a folder, not a file", "give a file in it"};
        case fs::file_type::fifo: return {"is a FIFO, not a regular file", "save what it carries to a file and give that"};
        case fs::file_type::character:
        case fs::file_type::block: return {"is a device, not a regular file", "give a regular file"};
        case fs::file_type::socket: return {"is a socket, not a regular file", "give a regular file"};
        // Failures of status() other than a missing path end here too, so `error` is looked at
        // before the type is blamed.
        default:
            if (error == std::errc::permission_denied)
                return {"cannot be reached (permission denied on a folder above it)",
                        "give this user access to the folders above it, or copy it to where it can be read", true};
            if (error) return {"cannot be examined (" + error.message() + ")", "give a regular file"};
            return {"is not a regular file", "give a regular file"};
    }
    // A regular file: open it, to tell one that cannot be read
    errno = 0;
    // The stream does not say why it failed to open. errno is cleared just before, so that an
    // older error is not taken for the reason, and 0 afterwards means none was given.
    std::ifstream in(path, std::ios::binary);
    if (in) return {};
    int reason = errno;
    if (reason == EACCES || reason == EPERM)
        return {"cannot be read (permission denied)", "give this user read access to it, or copy it to where it can be read",
                true};
    std::string message = reason != 0 ? std::generic_category().message(reason) : std::string("cannot be opened");
    return {"cannot be read (" + message + ")", "check that it can be opened"};
}

std::string DescribeInputFileProblem(const fs::path& path) {
    InputFileProblem problem = FindInputFileProblem(path);
    return problem ? path.string() + ": " + problem.what + "; " + problem.remedy : std::string();
}

void RequireInputFile(const fs::path& path) {
    std::string problem = DescribeInputFileProblem(path);
    if (!problem.empty()) throw std::runtime_error(problem);
}

}  // namespace probe
