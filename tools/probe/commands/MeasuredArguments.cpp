// What --measured takes, the same in tables and fit: files, folders and, where the tool expands them, patterns.
#include "tools/probe/commands/MeasuredArguments.h"

#include <algorithm>
#include <filesystem>

#include "tools/probe/commands/CommandLine.h"
#include "tools/probe/system/PathPattern.h"
#include "tools/probe/system/Utf8Path.h"

namespace fs = std::filesystem;

namespace probe {

namespace {

// On Windows, each pattern among --measured's paths that names no file
// replaced by the paths it matches, sorted (PathPattern.h); elsewhere the shell has done so.
void ExpandPatterns(std::vector<std::string>* paths) {
    if (!ToolExpandsPatterns) return;
    std::vector<std::string> expanded;
    for (const std::string& path : *paths) {
        std::error_code error;
        if (!HasPatternCharacters(path) || fs::exists(fs::symlink_status(PathFromUtf8(path), error))) {
            expanded.push_back(path);
            continue;
        }
        std::vector<std::string> matched = ExpandPathPattern(path);
        if (matched.empty())
            throw UsageError("--measured: the pattern " + path + " matches no file; check the folder and the name");
        expanded.insert(expanded.end(), matched.begin(), matched.end());
    }
    *paths = std::move(expanded);
}

// Each folder among --measured's paths replaced by the regular files in it, by
// name (as UTF-8), so that a set never depends on the order a shell lists files in.
void ExpandFolders(std::vector<std::string>* paths) {
    std::vector<std::string> expanded;
    for (const std::string& path : *paths) {
        std::error_code error;
        fs::path folder = PathFromUtf8(path);
        if (!fs::is_directory(folder, error)) {
            expanded.push_back(path);
            continue;
        }
        std::vector<std::string> inside;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            if (it->is_regular_file(error)) {
                // The folder as given, then the file's name in UTF-8
                std::u8string name = it->path().filename().u8string();
                bool ended = path.back() == '/' || path.back() == '\\';
                inside.push_back(path + (ended ? "" : "/") + std::string(name.begin(), name.end()));
            }
        if (error) throw UsageError("--measured: the folder " + path + " cannot be listed (" + error.message() + ")");
        if (inside.empty()) throw UsageError("--measured: the folder " + path + " holds no files; give one with measured files");
        std::sort(inside.begin(), inside.end());
        expanded.insert(expanded.end(), inside.begin(), inside.end());
    }
    *paths = std::move(expanded);
}

}  // namespace

std::string MeasuredArgumentsHelp() {
    return std::string(", or folders, each standing for every regular file in it, by name") +
           (ToolExpandsPatterns ? ", or patterns (meas\\*.txt, ?, [...]) as a Unix shell expands them" : "");
}

void ExpandMeasuredArguments(std::vector<std::string>* paths) {
    ExpandPatterns(paths);
    ExpandFolders(paths);
}

}  // namespace probe
