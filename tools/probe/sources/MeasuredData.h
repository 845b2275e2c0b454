// MeasuredData.h - measured scatter points as the file parsers hand them on,
// and the reading helpers both parsers share.
//
// A measured file holds one or more measurements, each at one incident
// direction (theta_i, phi_i), each a list of points: a scattered direction
// (theta_s, phi_s) and one value, a BSDF or a DSF (BSDF times the cosine).
// Angles are in degrees here, whatever the file used, with the conventions of
// Geometry.h. Every point keeps its line so that later checks can name it.
//
// Lines are read through LineReader, which ends a line at LF or CR LF, or,
// in a file whose first line ends so (old Mac files), at a CR alone; it refuses a line over MaxLineBytes
// at once instead of holding it; no count read from a file is used to
// allocate anything: counts are only compared with what was read.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace probe {

// The longest line a measured file may have.
constexpr std::size_t MaxLineBytes = 1 << 20;

enum class ValueKind { Bsdf, Dsf };
const char* ValueKindName(ValueKind kind);

struct MeasuredPoint {
    double thetaDeg, phiDeg, value;
    int line;
};

struct Measurement {
    double thetaDeg = 0.0, phiDeg = 0.0;  // incident direction, towards the source
    int line = 0;                         // where it was given
    std::vector<MeasuredPoint> points;
};

struct MeasuredFile {
    std::string path;
    std::string layout;  // "goniophotometer text" or "angle table"
    ValueKind kind = ValueKind::Bsdf;
    std::vector<Measurement> measurements;
    std::optional<double> upPhiDeg;
    std::string sampleName, column, colorimetry;
    std::vector<std::pair<std::string, std::string>> keywords;  // kept as found
};

// What the command line says about every file.
struct ParseOptions {
    std::optional<ValueKind> units;  // overrides the file's own word
    bool degrees = false;            // angle tables in degrees, not radians
    std::string column;              // the angle table's value column
};

// "file:line: what" as the exception every parser throws.
std::runtime_error ParseError(const std::string& path, int line, const std::string& what);

// Lines of a stream, without their end-of-line characters (LF, CR LF or CR),
// numbered from 1.
class LineReader {
public:
    // `longLine` says what a line over MaxLineBytes means for this kind of file.
    LineReader(std::istream& in, std::string path,
               std::string longLine = "line longer than 1 MB: this is not a measured scatter file")
        : in_(in), path_(std::move(path)), longLine_(std::move(longLine)) {}
    // The next line, or false at the end. Throws ParseError with `longLine` for a line over MaxLineBytes.
    bool Next(std::string* line);
    int LineNumber() const { return number_; }

private:
    std::istream& in_;
    std::string path_, longLine_;
    int number_ = 0;
    // Bytes read ahead in chunks of ChunkBytes, and how many are used
    static constexpr std::size_t ChunkBytes = 1 << 16;
    std::string chunk_;
    std::size_t used_ = 0;
    // How the file ends its lines, known from its first line end: LF or CR LF, or CR alone
    enum class Ends { Unknown, Lf, Cr } ends_ = Ends::Unknown;
    bool afterCr_ = false;  // the last line ended with CR at the end of a chunk, and LF follows
    bool Refill();
    void EndAtCr();
};

// Split on any of `separators`, trimming spaces and tabs; empty fields kept
// only when `keepEmpty`.
std::vector<std::string_view> SplitFields(std::string_view text, std::string_view separators, bool keepEmpty);
// The same into `fields`, reusing its storage from line to line.
void SplitFieldsInto(std::string_view text, std::string_view separators, bool keepEmpty,
                     std::vector<std::string_view>* fields);
std::string_view TrimBlanks(std::string_view text);

// A number field, or ParseError naming the line and field: text that is not a
// number, or a value that is not finite.
double ParseNumberField(std::string_view field, const std::string& path, int line, std::string_view name);

// A count field, a whole number 0 or more, or ParseError naming the line and field.
long long ParseCountField(std::string_view field, const std::string& path, int line, const std::string& name);

// Refuse a repeated direction with another value; drop one that repeats its value.
void RefuseConflictingDuplicates(Measurement* measurement, const std::string& path);

// Which layout a file's first non-blank line names: '#' for goniophotometer
// text, an upper-case keyword or VARS for an angle table; empty otherwise.
std::string RecogniseLayout(std::string_view firstLine);

}  // namespace probe
