// LineReader.h - text files read line by line, and their lines split into fields.
//
// LineReader ends a line at LF or CR LF, or, in a file whose first line ends
// so (old Mac files), at a CR alone; it numbers lines from 1 so that every
// message can name one, skips a UTF-8 byte order mark before the first line,
// and refuses a line over MaxLineBytes at once instead of holding it. The
// CSV grids and both measured-file layouts are read through it. Between
// chunks of 64 kB it stops at Ctrl-C (StopIfInterrupted, Interrupts.h).
#pragma once

#include <cstddef>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace probe {

// The longest line a measured file may have.
constexpr std::size_t MaxLineBytes = 1 << 20;

// "file:line: what" as the exception every parser throws.
[[nodiscard]] std::runtime_error ParseError(const std::string& path, int line, const std::string& what);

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
// number, or a value that is not finite. A value too small for a double
// ("1e-400") underflows to 0 (with its sign), setting `underflowed` if given.
double ParseNumberField(std::string_view field, const std::string& path, int line, std::string_view name,
                        bool* underflowed = nullptr);

// A count field, a whole number 0 or more, or ParseError naming the line and field.
long long ParseCountField(std::string_view field, const std::string& path, int line, const std::string& name);

}  // namespace probe
