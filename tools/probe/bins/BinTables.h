// BinTables.h - the five bin files as the probe builds, reads and checks them
// (TableSetWriter.h writes them).
//
// A density over the 128 x 128 offset grid is turned into both of a bin's
// factorisations (x-first and y-first inverse cumulative tables). Grid
// coordinate x on the first axis is the offset alpha = x * 0.03 / 127 - 0.015;
// coordinate y on the second axis is beta = 0.015 - y * 0.03 / 127 (the second
// axis runs against its coordinate), as tables/ModelFacts.h defines it.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "tables/BinFileFormat.h"
#include "tables/BinStore.h"
#include "tables/ModelConstants.h"
#include "tables/ModelFacts.h"

namespace probe {

namespace fs = std::filesystem;

constexpr int Grid = mvt::GridPoints;
constexpr int LevelCount = mvt::Levels;
constexpr int BinCount = mvt::BinCount;

// Bin ids and their incidence angles, as the plug-in numbers them.
constexpr int BinId(int index) { return mvt::BinIdFromIndex(index); }
constexpr double BinAngleDeg(int index) { return mvt::BandWidthDeg * index; }

// Longest base directory the plug-in accepts: its paths are composed in 400
// bytes, the file part adds 20 characters, and the terminator takes one.
constexpr std::size_t MaxBaseDirectoryBytes = mvt::MaxBaseDirectoryLength;

// Offsets of grid coordinates, and back: the model's own mapping.
using mvt::AlphaFromCoordinate;
using mvt::BetaFromCoordinate;
using mvt::CoordinateFromAlpha;
using mvt::CoordinateFromBeta;

// A non-negative density at the grid points, density[x * Grid + y].
struct Density {
    std::vector<double> values = std::vector<double>(Grid * Grid, 0.0);
    double& at(int x, int y) { return values[x * Grid + y]; }
    double at(int x, int y) const { return values[x * Grid + y]; }
};

// The exponent e of the power of two that brings the largest finite magnitude
// of `density` into [1, 2); 0 for a grid of zeros. Sums of 128 x 128 values
// taken as value 2^-e neither overflow near the largest double nor lose
// digits among subnormal numbers, and the scale is exact.
int GridScaleExponent(const Density& density);

// One bin file's values in file order.
struct BinFile {
    std::vector<double> values = std::vector<double>(mvt::BinFileValues, 0.0);
    const double* marginal(int block) const { return values.data() + block * mvt::BlockValues; }
    const double* row(int block, int i) const {
        return marginal(block) + mvt::ConditionalOffset + i * LevelCount;
    }
    double* marginal(int block) { return values.data() + block * mvt::BlockValues; }
    double* row(int block, int i) { return marginal(block) + mvt::ConditionalOffset + i * LevelCount; }
};

fs::path BinFilePath(const fs::path& baseDirectory, int index);

// The grid coordinates reached at the 101 percentile levels of `weights`
// (Grid values), the density taken as linear between grid points.
std::array<double, LevelCount> InverseCumulative(const double* weights);

// Both factorisations of `density`. Throws std::invalid_argument if the
// density is nowhere positive.
BinFile BuildBinFile(const Density& density);

// Read a bin file; throws std::runtime_error naming the file if it is
// missing or short.
BinFile ReadBinFile(const fs::path& path);

// One fault found by CheckTableSet.
struct Fault {
    std::string file;
    std::string where;    // "block 1 (x-first) marginal, level 7"
    std::string problem;  // "value 131.5 is outside 0..127"
};

struct BinSummary {
    int id;
    bool readable;
    std::uintmax_t bytes;
    double medianAlpha, medianBeta;  // offsets at the marginals' 50 % levels
    int faults;
};

struct CheckResult {
    std::vector<BinSummary> bins;
    std::vector<Fault> faults;
};

// Validate a table set: every file present and long enough, every table
// entry finite and within 0..127, every row non-decreasing.
// With `files`, the bin files read on the way are kept there (where readable).
[[nodiscard]] CheckResult CheckTableSet(const fs::path& baseDirectory, std::array<BinFile, BinCount>* files = nullptr);

// Validate one bin file, `name` being how faults name it; its faults are
// appended to `faults`.
BinSummary CheckBinFile(const fs::path& path, const std::string& name, int id, std::vector<Fault>* faults,
                        BinFile* file = nullptr);

// A fault as one line, "file: where: problem".
std::string DescribeFault(const Fault& fault);
// The first `shown` faults, a line each, and how to see the rest.
std::string DescribeFaults(const std::vector<Fault>& faults, std::size_t shown);

// The base directory a folder names, the one rule of every subcommand: a
// folder named KTZ (holding no KTZ/ of its own) means its parent (returned
// as an absolute path); any other folder is the base directory, returned as
// given. A folder that holds bin files but
// no KTZ/ is refused with std::runtime_error: the plug-in would never find
// them. The folder need not exist (`tables --out` names a new one).
fs::path ResolveBaseDirectory(const fs::path& folder);

}  // namespace probe
