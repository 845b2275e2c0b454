/*
 * Puts the files of --csv in the bins' order. CsvFilesByBin tries SplitAnglePair on every argument
 * first: with no pair among them the list goes back as given, whatever its length; with at least
 * one, each argument must be a pair and lands in its bin's slot. The file system has a say too,
 * since a path found there counts as a file.
 */
#include "tools/probe/commands/CsvArguments.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "tools/probe/commands/CommandLine.h"
#include "tools/probe/bins/BinTables.h"
#include "tools/probe/system/FormatNumbers.h"
#include "tools/probe/system/Utf8Path.h"

namespace probe {

std::optional<std::pair<double, std::string>> SplitAnglePair(const std::string& argument) {
    std::size_t equals = argument.find('=');
    // Text starting with '=' must stop here: strtod on an empty angle would read 0 and pass the
    // whole-text test below.
    if (equals == std::string::npos || equals == 0) return std::nullopt;
    // An existing path (a dangling link too) is a file, whatever its name holds
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(PathFromUtf8(argument), error))) return std::nullopt;
    std::string angle = argument.substr(0, equals);
    char* end = nullptr;
    double value = std::strtod(angle.c_str(), &end);
    // "5" is consumed whole, "a" or "5x" is not and stays a file name; "inf" and "nan" do parse,
    // so isfinite turns them away.
    if (end != angle.c_str() + angle.size() || !std::isfinite(value)) return std::nullopt;
    return std::pair(value, argument.substr(equals + 1));
}

std::vector<std::string> CsvFilesByBin(const std::vector<std::string>& arguments) {
    std::vector<std::optional<std::pair<double, std::string>>> pairs;
    std::size_t paired = 0;
    for (const std::string& a : arguments) paired += (pairs.emplace_back(SplitAnglePair(a)) ? 1 : 0);
    if (paired == 0) return arguments;
    std::string bins;
    for (int k = 0; k < BinCount; ++k) bins += (k == 0 ? "" : ", ") + FormatNumbers("%g", BinAngleDeg(k));
    std::vector<std::string> files(BinCount);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (!pairs[i])
            throw UsageError("--csv: " + arguments[i] + " is a file among ANGLE=FILE pairs; give every grid as "
                             "ANGLE=FILE, or every one by position (0, 5, 10, 15, 20 deg)");
        auto [angle, file] = *pairs[i];
        int bin = -1;
        for (int k = 0; k < BinCount; ++k)
            if (angle == BinAngleDeg(k)) bin = k;
        if (bin < 0)
            throw UsageError("--csv " + arguments[i] + ": " + FormatNumbers("%g", angle) +
                             " deg is no bin's angle; give one of " + bins + " deg");
        // An empty slot means not yet given, so a pair with no file, "5=", ends below as no grid
        // for 5 deg.
        if (!files[bin].empty())
            throw UsageError("--csv " + arguments[i] + FormatNumbers(": the grid for %g deg is given twice; give "
                                                                     "each of ", angle) + bins + " deg once");
        files[bin] = file;
    }
    for (int k = 0; k < BinCount; ++k)
        if (files[k].empty())
            throw UsageError(FormatNumbers("--csv: no grid for %g deg; give each of ", BinAngleDeg(k)) + bins +
                             " deg once");
    return files;
}

}  // namespace probe
