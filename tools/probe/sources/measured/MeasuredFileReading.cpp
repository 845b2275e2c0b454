/*
 * Tells which of two layouts a measured file has, passes it to the matching parser, and settles
 * which side of the sample a set of files describes. Layout recognition reads up to the first
 * non-blank line; the reader then rewinds so the parser starts from the top, while the usage check
 * runs the same recognition to match command-line options against the files. The side comes from
 * the request if it names one, otherwise from the parsed points: each file must hold one side,
 * then all files must agree. Failures are thrown, except that usage problems come back as text.
 */
#include "tools/probe/sources/measured/MeasuredFileReading.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include "tools/probe/sources/measured/AngleTableReader.h"
#include "tools/probe/sources/measured/GonioTextReader.h"
#include "tools/probe/system/InputFile.h"
#include "tools/probe/system/LineReader.h"
#include "tools/probe/system/Utf8Path.h"

namespace probe::measured_import {

// Element 0 stands for reflection and element 1 for transmission. Both stay false when no point
// lies clear of the sample plane.
std::array<bool, 2> SidesOf(const MeasuredFile& f) {
    std::array<bool, 2> here = {false, false};
    for (const Measurement& m : f.measurements) {
        Incidence in = IncidenceFromAngles(m.thetaDeg, m.phiDeg);
        for (const MeasuredPoint& p : m.points) {
            // The side depends on the direction's z alone
            Vec3 d{0.0, 0.0, HeightFromTheta(p.thetaDeg)};
            // A direction in the sample plane is on neither side; taking a side from the rounding
            // of its z could make a one-sided file look mixed.
            if (std::fabs(d.z) < 1e-12) continue;
            here[SideOf(in, d) == Side::Transmission] = true;
        }
    }
    return here;
}

// Like SidesOf, but refuses a file with both sides, so at most one element of the result is true.
std::array<bool, 2> SidesHeld(const MeasuredFile& f) {
    std::array<bool, 2> here = SidesOf(f);
    if (here[0] && here[1])
        throw std::runtime_error(f.path + ": holds both reflection and transmission points: choose one with "
                                          "--side reflection or --side transmission");
    return here;
}

// Merges the per-file flags, which catches files that are one-sided alone but disagree with each
// other. If no file showed a side, the answer is reflection.
Side SideOfFiles(const std::vector<std::array<bool, 2>>& held) {
    bool seen[2] = {false, false};
    for (const std::array<bool, 2>& here : held) seen[0] |= here[0], seen[1] |= here[1];
    if (seen[0] && seen[1])
        throw std::runtime_error("the files hold reflection and transmission: choose one with --side");
    return seen[1] ? Side::Transmission : Side::Reflection;
}

// Units other than these three words leave `units` unset and `relative` false, so the file's own
// word decides.
ParseOptions ParseOptionsOf(const MeasuredOptions& options) {
    ParseOptions parse;
    if (options.units == "bsdf") parse.units = ValueKind::Bsdf;
    if (options.units == "dsf") parse.units = ValueKind::Dsf;
    parse.relative = options.units == "relative";
    parse.wavelengthUm = options.wavelengthUm;
    parse.degrees = options.degrees, parse.column = options.column;
    return parse;
}

// One nonzero value of either sign is enough. The file must hold at least one measurement, because
// the error takes its line from the first.
void RequireLight(const MeasuredFile& file) {
    bool lit = false;
    for (const Measurement& m : file.measurements)
        for (const MeasuredPoint& p : m.points) lit |= p.value != 0.0;
    if (!lit)
        throw ParseError(file.path, file.measurements.front().line,
                         "every value is zero: there is no lobe to tabulate");
}

}  // namespace probe::measured_import

namespace probe {

// A named side returns before the points are looked at, so files holding both sides are accepted
// then. Any other text counts as no request.
Side ChooseSide(const std::vector<MeasuredFile>& files, const std::string& requested) {
    if (requested == "reflection") return Side::Reflection;
    if (requested == "transmission") return Side::Transmission;
    // Without --side the data must hold one side only
    std::vector<std::array<bool, 2>> held;
    for (const MeasuredFile& f : files) held.push_back(measured_import::SidesHeld(f));
    return measured_import::SideOfFiles(held);
}

// The layout named by the first non-blank line of `in`; throws naming the file and line.
static std::string RecogniseFileLayout(std::istream& in, const std::string& path) {
    std::string line, layout;
    LineReader reader(in, path);
    while (reader.Next(&line))
        if (!TrimBlanks(line).empty()) {
            layout = RecogniseLayout(line);
            if (layout.empty())
                throw ParseError(path, reader.LineNumber(),
                                 "neither a goniophotometer text file (header lines starting with #) nor an angle "
                                 "table (keyword lines, then VARS)");
            break;
        }
    if (layout.empty()) throw ParseError(path, 0, "the file is empty");
    return layout;
}

MeasuredFile ReadMeasuredFile(const std::string& path, const ParseOptions& options) {
    // Only regular files: a pipe or a device could block or never end
    fs::path file = PathFromUtf8(path);
    RequireInputFile(file);
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot be opened");
    std::string layout = RecogniseFileLayout(in, path);
    // Recognition may have reached the end of a short file, and seekg fails while the stream's
    // fail bit is set, so the state is cleared first.
    in.clear();
    in.seekg(0);
    return layout == "angle table" ? ParseAngleTable(in, path, options) : ParseGonioText(in, path, options);
}

// The two arguments that name one file, if any: first by size, then by identity,
// so that a thousand files cost a thousand look-ups.
static std::optional<std::pair<std::size_t, std::size_t>> FindRepeatedFile(const std::vector<std::string>& files) {
    std::map<std::uintmax_t, std::vector<std::size_t>> bySize;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::error_code error;
        std::uintmax_t size = fs::file_size(PathFromUtf8(files[i]), error);
        if (error) continue;  // refused with its reason when it is read
        // Only files of equal size are compared. Equivalence is by file identity, so two spellings
        // of one path match but separate copies with equal contents do not.
        for (std::size_t earlier : bySize[size])
            if (fs::equivalent(PathFromUtf8(files[earlier]), PathFromUtf8(files[i]), error))
                return std::pair(earlier, i);
        bySize[size].push_back(i);
    }
    return std::nullopt;
}

// Takes a 0-based index: 0 gives "1st", 21 gives "22nd". The tens digit is tested first, so 10
// gives "11th" and 111 gives "112th", not "11st" and "112nd".
static std::string Ordinal(std::size_t index) {
    std::size_t n = index + 1;
    const char* suffix = n % 100 / 10 == 1 ? "th" : n % 10 == 1 ? "st" : n % 10 == 2 ? "nd" : n % 10 == 3 ? "rd" : "th";
    return std::to_string(n) + suffix;
}

// Returns the message for the first problem found, or an empty string if there is none.
std::string FindMeasuredUsageProblem(const MeasuredOptions& options) {
    // One file given twice would be averaged with itself
    if (auto repeated = FindRepeatedFile(options.files))
        return "--measured: the " + Ordinal(repeated->first) + " file, " + options.files[repeated->first] +
               ", and the " + Ordinal(repeated->second) + ", " + options.files[repeated->second] +
               ", are the same file; give each measured file once";
    // Options of angle tables need one among the files
    if (options.column.empty() && !options.degrees) return std::string();
    std::vector<std::string> gonio;
    for (const std::string& path : options.files) {
        std::ifstream in(PathFromUtf8(path), std::ios::binary);
        try {
            // One file that is not goniophotometer text is enough to end the check, since the
            // options may be meant for it.
            if (RecogniseFileLayout(in, path) != "goniophotometer text") return std::string();
            gonio.push_back(path);
        } catch (const std::runtime_error&) {
            return std::string();  // refused with its line when it is read
        }
    }
    if (gonio.empty()) return std::string();
    std::size_t others = gonio.size() - 1;
    // With three files this reads "a.txt (and 2 other files)", followed by the plural verb.
    std::string named = gonio.front() + (others > 0 ? " (and " + std::to_string(others) +
                                                          (others == 1 ? " other file)" : " other files)")
                                                    : std::string());
    std::string what = gonio.size() > 1 ? " are goniophotometer text files" : " is a goniophotometer text file";
    if (!options.column.empty())
        return "--column " + options.column + ": " + named + what +
               ", with one value column named by its #format line; --column chooses among the value columns of "
               "angle tables (VARS ...) only: leave it out";
    if (options.degrees)
        return "--degrees: " + named + what + ", whose angles are always in degrees; --degrees is for angle "
               "tables (VARS ...) in degrees only: leave it out";
    return std::string();
}

}  // namespace probe
