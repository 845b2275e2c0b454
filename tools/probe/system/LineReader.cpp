#include "tools/probe/system/LineReader.h"
#include "tools/probe/system/Interrupts.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <cstring>

namespace probe {

std::runtime_error ParseError(const std::string& path, int line, const std::string& what) {
    std::string message = path;
    if (line > 0) message.append(":").append(std::to_string(line));
    message.append(": ").append(what);
    return std::runtime_error(message);
}

bool LineReader::Refill() {
    // A chunk at a time, so that Ctrl-C stops the reading of a large file at once
    StopIfInterrupted("the reading of " + path_ + " was stopped");
    chunk_.resize(ChunkBytes);
    in_.read(chunk_.data(), static_cast<std::streamsize>(ChunkBytes));
    chunk_.resize(static_cast<std::size_t>(in_.gcount()));
    used_ = 0;
    return !chunk_.empty();
}

// After a line that ended with CR at `used_ - 1`: take the LF of CR LF with it,
// and let the file's first line end say whether a CR alone ends its lines.
void LineReader::EndAtCr() {
    int next = used_ < chunk_.size() ? static_cast<unsigned char>(chunk_[used_]) : in_.peek();
    bool crlf = next == '\n';
    if (ends_ == Ends::Unknown) ends_ = crlf ? Ends::Lf : Ends::Cr;
    if (crlf && used_ < chunk_.size()) ++used_;
    else if (crlf) afterCr_ = true;
}

bool LineReader::Next(std::string* line) {
    line->clear();
    if (used_ == chunk_.size() && !Refill()) return false;
    // The LF of a CR LF split across two chunks
    if (afterCr_) {
        afterCr_ = false;
        if (chunk_[used_] == '\n' && ++used_ == chunk_.size() && !Refill()) return false;
    }
    ++number_;
    // Take whole chunks up to the end of the line, refusing it once it passes the bound;
    // until the first line end, and in files whose lines end with CR alone, a CR ends it
    for (;;) {
        std::size_t end = ends_ == Ends::Lf ? chunk_.find('\n', used_) : chunk_.find_first_of("\r\n", used_);
        std::size_t take = (end == std::string::npos ? chunk_.size() : end) - used_;
        if (line->size() + take > MaxLineBytes)
            throw ParseError(path_, number_, longLine_);
        line->append(chunk_, used_, take);
        if (end != std::string::npos) {
            used_ = end + 1;
            if (chunk_[end] == '\r') EndAtCr();
            else if (ends_ == Ends::Unknown) ends_ = Ends::Lf;
            break;
        }
        used_ = chunk_.size();
        if (!Refill()) break;
    }
    if (ends_ != Ends::Cr && !line->empty() && line->back() == '\r') line->pop_back();
    // A byte-order mark that editors on some systems put before the first line is not text
    if (number_ == 1 && line->rfind("\xEF\xBB\xBF", 0) == 0) line->erase(0, 3);
    return true;
}

static bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
    // Drop spaces and tabs from both ends
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

void SplitFieldsInto(std::string_view text, std::string_view separators, bool keepEmpty,
                     std::vector<std::string_view>* fields) {
    fields->clear();
    // Between blanks the fields are the runs of other characters, trimmed already
    if (!keepEmpty && !separators.empty() && separators.find_first_not_of(" \t") == std::string_view::npos) {
        for (std::size_t i = 0; i < text.size();) {
            while (i < text.size() && IsBlank(text[i])) ++i;
            std::size_t start = i;
            while (i < text.size() && !IsBlank(text[i])) ++i;
            if (i > start) fields->push_back(text.substr(start, i - start));
        }
        return;
    }
    // Mark the separators once, so that each character costs one lookup
    std::array<bool, 256> separates{};
    for (char s : separators) separates[static_cast<unsigned char>(s)] = true;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && !separates[static_cast<unsigned char>(text[end])]) ++end;
        std::string_view field = TrimBlanks(text.substr(start, end - start));
        if (keepEmpty || !field.empty()) fields->push_back(field);
        start = end + 1;
    }
}

std::vector<std::string_view> SplitFields(std::string_view text, std::string_view separators, bool keepEmpty) {
    std::vector<std::string_view> fields;
    SplitFieldsInto(text, separators, keepEmpty, &fields);
    return fields;
}

double ParseNumberField(std::string_view field, const std::string& path, int line, std::string_view name,
                        bool* underflowed) {
    std::string_view digits = field;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    double value = 0.0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        // Out of range either way: past the largest double, or below the smallest, which is 0
        bool small = error == std::errc::result_out_of_range && std::fabs(std::strtod(std::string(digits).c_str(), nullptr)) < 1.0;
        if (small && end == digits.data() + digits.size()) {
            if (underflowed) *underflowed = true;
            return digits.front() == '-' ? -0.0 : 0.0;
        }
        if (error == std::errc::result_out_of_range && end == digits.data() + digits.size())
            throw ParseError(path, line, std::string(name) + " '" + std::string(field) + "' is not finite");
        throw ParseError(path, line, std::string(name) + " '" + std::string(field) + "' is not a number");
    }
    if (!std::isfinite(value)) throw ParseError(path, line, std::string(name) + " '" + std::string(field) + "' is not finite");
    return value;
}

long long ParseCountField(std::string_view field, const std::string& path, int line, const std::string& name) {
    long long count = -1;
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), count);
    if (field.empty() || error != std::errc() || end != field.data() + field.size() || count < 0)
        throw ParseError(path, line, name + " '" + std::string(field) + "' is not a count: give a whole number, 0 or more");
    return count;
}

}  // namespace probe
