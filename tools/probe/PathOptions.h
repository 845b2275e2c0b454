// PathOptions.h - command-line options that name files and folders.
//
// An option bound here stores what was typed as a path through PathFromUtf8,
// so that a name outside the system's code page reaches the file system as
// typed (CLI11 would make the path from the narrow text as it stands), and
// the two checks below look the name up the same way.
#pragma once

#include <CLI/CLI.hpp>

#include <filesystem>
#include <string>

#include "Utf8Path.h"

namespace probe {

// Add option `name` that stores its value, read as UTF-8, in `*target`.
inline CLI::Option* AddPathOption(CLI::App* app, const std::string& name, std::filesystem::path* target,
                                  const std::string& description) {
    return app->add_option_function<std::string>(
        name, [target](const std::string& text) { *target = PathFromUtf8(text); }, description);
}

// A check that an option names an existing file (not a folder) or an existing folder.
inline CLI::Validator ExistingPathOf(bool folder) {
    return CLI::Validator(
        [folder](std::string& text) {
            std::error_code error;
            std::filesystem::file_status status = std::filesystem::status(PathFromUtf8(text), error);
            if (!std::filesystem::exists(status))
                return std::string(folder ? "Directory" : "File") + " does not exist: " + text;
            if (std::filesystem::is_directory(status) != folder)
                return std::string(folder ? "Directory is actually a file: " : "File is actually a directory: ") +
                       text;
            return std::string();
        },
        folder ? "DIR" : "FILE");
}
inline const CLI::Validator ExistingFileUtf8 = ExistingPathOf(false);
inline const CLI::Validator ExistingFolderUtf8 = ExistingPathOf(true);

}  // namespace probe
