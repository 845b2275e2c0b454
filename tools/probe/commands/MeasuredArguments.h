// MeasuredArguments.h - what --measured takes, the same in `tables` and `fit`.
//
// Each argument is a measured file, a folder (standing for every regular file
// in it, sorted by name as UTF-8, so that the result never depends on the
// order a shell lists files in) or, on Windows, where the shell leaves them
// to the tool, a pattern that names no file (PathPattern.h), replaced by the
// paths it matches, sorted. A pattern that matches nothing, a folder that
// holds no files or cannot be listed is a UsageError naming it.
#pragma once

#include <string>
#include <vector>

namespace probe {

// The end of --measured's help: ", or folders ..." (and patterns where the tool expands them).
std::string MeasuredArgumentsHelp();

// The arguments with every pattern and folder replaced by the files it stands for.
void ExpandMeasuredArguments(std::vector<std::string>* paths);

}  // namespace probe
