// CsvArguments.h - the five CSV grids of `tables --csv`, named by position or by angle.
//
// `--csv F0 F5 F10 F15 F20` gives the grids in the bins' order; `--csv 0=F0
// 5=F5 ...` names each grid's angle, so that a set never depends on the order
// a shell lists files in. An argument is a pair when the text before its
// first '=' is a number and the whole argument is not an existing path: a file
// named `5=grid.csv` is still a file, and `a=b.csv` is always a file name.
// The two forms cannot be mixed; in the pair form each bin's angle is given
// once, and an angle that is no bin's is refused.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace probe {

// The angle and the file of a pair argument, or nothing when `argument` names a file as it stands.
std::optional<std::pair<double, std::string>> SplitAnglePair(const std::string& argument);

// The five files in the bins' order (0 to 20 deg); throws UsageError for
// mixed forms, a repeated angle or an angle that is no bin's.
std::vector<std::string> CsvFilesByBin(const std::vector<std::string>& arguments);

}  // namespace probe
