/*
 * Turns a density on a square grid into a bin file's inverse cumulative tables, and reads and
 * checks such files on disk. BuildBinFile rescales the density, lays it out once per axis order
 * and hands each layout to FillBlock, which gets its rows from InverseCumulative. CheckTableSet
 * runs CheckBinFile for each bin, which reads through ReadBinFile and passes the rows to CheckRow;
 * the faults gather in one list that DescribeFaults can print. ResolveBaseDirectory settles which
 * folder the paths hang from.
 */
#include "tools/probe/bins/BinTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "tools/probe/system/InputFile.h"

namespace probe {

fs::path BinFilePath(const fs::path& baseDirectory, int index) {
    return baseDirectory / "KTZ" / ("MVT93627" + std::to_string(BinId(index)) + ".bin");
}

// The weights must hold some mass, since a total of 0 would make meanBetween divide by zero.
// BuildBinFile refuses an all-zero density, and FillBlock replaces empty rows before calling here.
std::array<double, LevelCount> InverseCumulative(const double* weights) {
    // Mass of each segment between neighbouring grid points, and its running sum
    double segment[Grid - 1], cumulative[Grid] = {0.0};
    for (int i = 0; i + 1 < Grid; ++i) {
        segment[i] = 0.5 * (weights[i] + weights[i + 1]);
        cumulative[i + 1] = cumulative[i] + segment[i];
    }
    double total = cumulative[Grid - 1];
    // Massless segments at both ends are cut off, so level 0 starts where the mass does. With a
    // single weight at point 10, segments 9 and 10 remain and the levels run from 9 to 11.
    int first = 0, last = Grid - 2;
    while (first < last && segment[first] <= 0.0) ++first;
    while (last > first && segment[last] <= 0.0) --last;

    // The coordinate where the cumulative reaches `target`, the density even within a segment
    auto inverse = [&](double target) {
        // Stops at the first segment with mass whose end reaches the target, so a target that
        // falls exactly on the edge of a gap resolves to the near side of the gap.
        int s = first;
        while (s < last && (segment[s] <= 0.0 || cumulative[s + 1] < target)) ++s;
        double x = segment[s] > 0.0 ? s + (target - cumulative[s]) / segment[s] : s;
        // Rounding in the division could step just outside the segment; the clamp holds the result
        // between s and s + 1.
        return std::fmin(std::fmax(x, static_cast<double>(s)), s + 1.0);
    };
    // The mean coordinate of the mass between two cumulative values
    auto meanBetween = [&](double from, double to) {
        double moment = 0.0;
        for (int s = first; s <= last; ++s) {
            double lo = std::fmax(from, cumulative[s]), hi = std::fmin(to, cumulative[s + 1]);
            if (hi > lo) moment += (hi - lo) * 0.5 * (inverse(lo) + inverse(hi));
        }
        return moment / (to - from);
    };

    std::array<double, LevelCount> levels;
    for (int k = 0; k < LevelCount; ++k) levels[k] = inverse(total * k / (LevelCount - 1));
    // The sampler spreads each percent evenly between its two levels. Place the
    // end levels so that the outermost percents keep the mean of the tail they
    // stand for, instead of stretching them out to the edge of the support.
    double step = total / (LevelCount - 1);
    double lowTail = meanBetween(0.0, step), highTail = meanBetween(total - step, total);
    // An even spread between levels 0 and 1 has its mean halfway, so level 0 becomes 2 * mean -
    // level 1: a mean of 9.5 below a level 1 of 10 gives 9. The inner bound stops it passing level
    // 1, the outer one leaving the support.
    levels[0] = std::fmax(levels[0], std::fmin(2.0 * lowTail - levels[1], levels[1]));
    int top = LevelCount - 1;
    levels[top] = std::fmin(levels[top], std::fmax(2.0 * highTail - levels[top - 1], levels[top - 1]));
    // A running maximum removes any small drop left by rounding, because CheckRow counts a falling
    // level as a fault.
    for (int k = 1; k < LevelCount; ++k) levels[k] = std::fmax(levels[k], levels[k - 1]);
    return levels;
}

// Fill one block: the marginal over one axis, a conditional row per coordinate on it.
static void FillBlock(BinFile* file, int block, const std::vector<double>& grid) {
    // grid[a * Grid + b]: a on the marginal axis, b on the conditional axis
    std::vector<double> marginal(Grid, 0.0);
    std::vector<bool> empty(Grid, true);
    for (int a = 0; a < Grid; ++a)
        for (int b = 0; b < Grid; ++b) {
            marginal[a] += grid[a * Grid + b];
            if (grid[a * Grid + b] > 0.0) empty[a] = false;
        }
    auto levels = InverseCumulative(marginal.data());
    std::copy(levels.begin(), levels.end(), file->marginal(block));
    file->marginal(block)[mvt::ScalarOffset] = 0.0;
    for (int a = 0; a < Grid; ++a) {
        // A row without mass borrows the nearest row that has some
        int source = a;
        // Searches outward one step at a time, the lower side first, so a tie goes to the lower
        // row. With mass only in rows 3 and 9, row 6 borrows row 3 and row 7 borrows row 9.
        for (int d = 1; empty[source] && d < Grid; ++d) {
            if (a - d >= 0 && !empty[a - d]) source = a - d;
            else if (a + d < Grid && !empty[a + d]) source = a + d;
        }
        auto row = InverseCumulative(&grid[source * Grid]);
        std::copy(row.begin(), row.end(), file->row(block, a));
    }
}

int GridScaleExponent(const Density& density) {
    double largest = 0.0;
    for (double v : density.values)
        if (std::isfinite(v)) largest = std::fmax(largest, std::fabs(v));
    // ilogb rounds the base-2 logarithm down: 6 gives 2, and 6 * 2^-2 is 1.5. Zero is kept away
    // from it because ilogb(0) is a special value, not a usable exponent.
    return largest > 0.0 ? std::ilogb(largest) : 0;
}

BinFile BuildBinFile(const Density& density) {
    bool lit = false;
    for (double v : density.values) {
        // NaN already fails v >= 0.0; the isfinite test is there for positive infinity.
        if (!(v >= 0.0) || !std::isfinite(v)) throw std::invalid_argument("density values must be finite and not negative");
        lit = lit || v > 0.0;
    }
    if (!lit) throw std::invalid_argument("the density is zero everywhere");
    // Scaled as every sum over a grid is: the tables do not depend on the scale
    int exponent = GridScaleExponent(density);
    std::vector<double> xy(Grid * Grid), yx(Grid * Grid);
    // yx is the transpose of xy, which lets FillBlock treat the first index as the marginal axis
    // for both blocks.
    for (int x = 0; x < Grid; ++x)
        for (int y = 0; y < Grid; ++y) xy[x * Grid + y] = yx[y * Grid + x] = std::scalbn(density.at(x, y), -exponent);
    BinFile file;
    // Block 1 takes the first axis as the marginal; block 2 the second
    FillBlock(&file, 0, xy);
    FillBlock(&file, 1, yx);
    return file;
}

BinFile ReadBinFile(const fs::path& path) {
    RequireInputFile(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path.string() + ": cannot be opened");
    BinFile file;
    // The bytes go straight into the doubles, so the file must use this machine's number format.
    // Bytes beyond the expected size are left unread.
    in.read(reinterpret_cast<char*>(file.values.data()), static_cast<std::streamsize>(mvt::BinFileBytes));
    if (in.gcount() != static_cast<std::streamsize>(mvt::BinFileBytes))
        throw std::runtime_error(path.string() + ": holds " + std::to_string(in.gcount()) +
                                 " bytes, fewer than the " + std::to_string(mvt::BinFileBytes) + " of a bin file");
    return file;
}

// Whether the file's first bytes are all printable text: a bin file's first
// numbers, offsets near 0, hold bytes no text has.
static bool StartsAsText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char head[64];
    in.read(head, sizeof head);
    if (in.gcount() < static_cast<std::streamsize>(sizeof head)) return false;
    return std::all_of(head, head + sizeof head, [](char c) {
        unsigned char u = static_cast<unsigned char>(c);
        return (u >= 0x20 && u < 0x7f) || u == '\t' || u == '\n' || u == '\r';
    });
}

static std::string BlockName(int block) { return block == 0 ? "block 1 (x-first)" : "block 2 (y-first)"; }

// Check one table row: finite entries inside the grid, never decreasing.
static int CheckRow(const double* row, const std::string& file, const std::string& where,
                    std::vector<Fault>* faults) {
    int found = 0;
    for (int k = 0; k < LevelCount; ++k) {
        bool finite = std::isfinite(row[k]), inside = row[k] >= 0.0 && row[k] <= Grid - 1;
        // Only the level just before is compared, and only if it is finite. A row 5, 3, 4
        // therefore yields one fault, at the 3, and the value after a NaN is not reported as
        // falling.
        bool falls = k > 0 && std::isfinite(row[k - 1]) && row[k] < row[k - 1];
        if (finite && inside && !falls) continue;  // the usual case: no stream built for it
        std::ostringstream problem;
        if (!finite) problem << "value " << row[k] << " is not a finite number";
        else if (!inside) problem << "value " << row[k] << " is outside 0..127";
        else problem << "value " << row[k] << " is below the previous level's " << row[k - 1];
        faults->push_back({file, where + ", level " + std::to_string(k), problem.str()});
        ++found;
    }
    return found;
}

// Tests access, size and first bytes before reading the contents. A bad file becomes an entry in
// `faults` rather than an exception, so CheckTableSet carries on with the next bin. `kept` is
// written only after a successful read and is otherwise left as it was.
BinSummary CheckBinFile(const fs::path& path, const std::string& name, int id, std::vector<Fault>* faults,
                        BinFile* kept) {
    BinSummary summary{id, false, 0, 0.0, 0.0, 0};
    std::error_code error;
    if (InputFileProblem problem = FindInputFileProblem(path)) {
        // One this user may not read needs access, not another file
        faults->push_back({name, "file", problem.what + "; " + (problem.denied ? problem.remedy : "put the bin file itself there")});
    } else {
        summary.bytes = fs::file_size(path, error);
        // The error is tested first because file_size returns the largest possible value on
        // failure, which would pass the size test.
        if (error || summary.bytes < mvt::BinFileBytes) {
            faults->push_back({name, "file", "holds " + std::to_string(error ? 0 : summary.bytes) +
                                                 " bytes, fewer than the 208480 of a bin file"});
        } else if (StartsAsText(path)) {
            faults->push_back({name, "file", "holds " + std::to_string(summary.bytes) + " bytes beginning as text, not "
                                             "the binary numbers of a bin file; give a bin file written by "
                                             "scatter-probe tables"});
        } else {
            try {
                BinFile file = ReadBinFile(path);
                summary.readable = true;
                for (int b = 0; b < mvt::BlockCount; ++b) {
                    summary.faults += CheckRow(file.marginal(b), name, BlockName(b) + " marginal", faults);
                    for (int i = 0; i < Grid; ++i)
                        summary.faults += CheckRow(file.row(b, i), name,
                                                   BlockName(b) + " conditional row " + std::to_string(i), faults);
                }
                // Level 50 of 0 to 100 is the median. Block 0 has the first axis as its marginal
                // and so gives alpha; block 1 gives beta.
                summary.medianAlpha = AlphaFromCoordinate(file.marginal(0)[50]);
                summary.medianBeta = BetaFromCoordinate(file.marginal(1)[50]);
                if (kept) *kept = std::move(file);
            } catch (const std::exception& e) {
                // ReadBinFile repeats the access and length checks, so a file that changes after
                // the tests above ends here as a fault.
                faults->push_back({name, "file", e.what()});
            }
        }
    }
    if (!summary.readable) summary.faults = 1;
    return summary;
}

CheckResult CheckTableSet(const fs::path& baseDirectory, std::array<BinFile, BinCount>* files) {
    CheckResult result;
    for (int k = 0; k < BinCount; ++k) {
        fs::path path = BinFilePath(baseDirectory, k);
        std::string name = (fs::path("KTZ") / path.filename()).string();
        result.bins.push_back(CheckBinFile(path, name, BinId(k), &result.faults, files ? &(*files)[k] : nullptr));
    }
    return result;
}

std::string DescribeFault(const Fault& fault) { return fault.file + ": " + fault.where + ": " + fault.problem; }

std::string DescribeFaults(const std::vector<Fault>& faults, std::size_t shown) {
    std::string text;
    for (std::size_t i = 0; i < faults.size() && i < shown; ++i) text += DescribeFault(faults[i]) + "\n";
    // With 23 faults and 20 shown, the last line says 3 more. The test also keeps the unsigned
    // subtraction from wrapping.
    if (faults.size() > shown)
        text += "... and " + std::to_string(faults.size() - shown) + " more (scatter-probe check --all shows every fault)\n";
    return text;
}

fs::path ResolveBaseDirectory(const fs::path& folder) {
    std::error_code error;
    fs::path absolute = fs::absolute(folder, error).lexically_normal();
    if (error) absolute = folder.lexically_normal();
    // A trailing slash leaves an empty file name: "set/KTZ/" becomes "set/KTZ" here, so that the
    // comparison with KTZ below can match.
    if (absolute.has_parent_path() && !absolute.has_filename()) absolute = absolute.parent_path();
    bool holdsKtz = fs::is_directory(absolute / "KTZ", error);
    // Must come before the search for bin files: a KTZ folder holds them but no KTZ of its own,
    // and would otherwise be refused.
    if (absolute.filename() == "KTZ" && !holdsKtz) return absolute.parent_path();
    if (!holdsKtz)
        for (int k = 0; k < BinCount; ++k)
            if (fs::exists(absolute / BinFilePath("", k).filename(), error))
                throw std::runtime_error(folder.string() + " holds bin files but no KTZ folder: the bin files must be in " +
                                         (absolute / "KTZ").string() + "/, where the plug-in looks for them");
    return folder;
}

}  // namespace probe
