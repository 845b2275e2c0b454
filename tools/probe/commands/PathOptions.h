// PathOptions.h - command-line options that name files and folders.
//
// An option bound here stores what was typed as a path through PathFromUtf8,
// so that a name outside the system's code page reaches the file system as
// typed (CLI11 would make the path from the narrow text as it stands), and
// the checks below look the name up the same way.
#pragma once

#include <CLI/CLI.hpp>

#include <filesystem>
#include <string>

#include "tools/probe/system/InputFile.h"
#include "tools/probe/system/PathPattern.h"
#include "tools/probe/system/Utf8Path.h"

namespace probe {

// Add option `name` that stores its value, read as UTF-8, in `*target`.
inline CLI::Option* AddPathOption(CLI::App* app, const std::string& name, std::filesystem::path* target,
                                  const std::string& description) {
    return app->add_option_function<std::string>(
        name, [target](const std::string& text) { *target = PathFromUtf8(text); }, description)
        ->type_name("PATH");
}

// A check that an option names a file that can be read, in the words every reader of a file uses.
inline CLI::Validator ReadableFile() {
    return CLI::Validator([](std::string& text) { return DescribeInputFileProblem(PathFromUtf8(text)); }, "");
}

// A readable regular file, or a folder (whose files are checked as they are
// read), or where the tool expands patterns one naming no file (expanded later).
inline CLI::Validator ReadableFileOrFolder() {
    return CLI::Validator(
        [](std::string& text) {
            std::error_code error;
            if (std::filesystem::is_directory(PathFromUtf8(text), error)) return std::string();
            if (ToolExpandsPatterns && HasPatternCharacters(text) &&
                !std::filesystem::exists(std::filesystem::symlink_status(PathFromUtf8(text), error)))
                return std::string();
            return DescribeInputFileProblem(PathFromUtf8(text));
        },
        "");
}

// A check that an option names an existing folder.
inline const CLI::Validator ExistingFolderUtf8 = CLI::Validator(
    [](std::string& text) {
        if (text.empty()) return std::string("an empty path; give a folder");
        std::error_code error;
        std::filesystem::file_status status = std::filesystem::status(PathFromUtf8(text), error);
        if (!std::filesystem::exists(status)) return text + ": no such folder; give an existing one";
        if (!std::filesystem::is_directory(status)) return text + ": a file, not a folder; give a folder";
        return std::string();
    },
    "");

}  // namespace probe
