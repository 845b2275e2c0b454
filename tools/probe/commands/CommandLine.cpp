/*
 * Gives the subcommands their common command line handling: options that check their values,
 * errors in the user's terms, and exit statuses. A subcommand adds its options, calls
 * ParseCommandLine, then does its work inside RunReportingFailures. Values refused by the checks
 * surface as library parse errors, which DescribeParseError words and PrintUsageError prints;
 * failures of the work itself are caught by RunReportingFailures. The other helpers serve that
 * work, such as locking a set or finding clashes between output and input files.
 */
#include "tools/probe/commands/CommandLine.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <thread>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "tools/probe/system/PluginLoader.h"
#include "tools/probe/bins/BinTables.h"
#include "tools/probe/system/Interrupts.h"
#include "tools/probe/system/Utf8Path.h"
#include "tools/probe/tableset/DensityCsv.h"
#include "tools/probe/tableset/SwapRecovery.h"
#include "tools/probe/tableset/TableSetWriter.h"

namespace fs = std::filesystem;

namespace probe {

namespace {

// Edits (insertions, deletions, substitutions) that turn `a` into `b`.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    // A single row of the Levenshtein table is kept: after pass i, row[j] is the distance from the
    // first i characters of `a` to the first j of `b`. It starts as j insertions into an empty
    // string.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saved before it is overwritten, since the next column needs it as its diagonal.
            std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Every long option of `app`, as typed ("--angle").
std::vector<std::string> LongOptions(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options())
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    return names;
}

// The option of `app` that a library message speaks of: the longest name in it.
const CLI::Option* OptionNamedIn(const CLI::App& app, const std::string& message) {
    // The longest match wins because one option's name may be contained in another's, as --all
    // would be in --allow. Null means that no name occurs in the message.
    const CLI::Option* found = nullptr;
    std::size_t longest = 0;
    for (const CLI::Option* option : app.get_options()) {
        std::string name = option->get_name();
        if (!name.empty() && name.size() > longest && message.find(name) != std::string::npos) {
            found = option;
            longest = name.size();
        }
    }
    return found;
}

// How many values an option takes, in words.
std::string ValuesWanted(const CLI::Option& option) {
    int least = option.get_items_expected_min(), most = option.get_items_expected_max();
    if (least == most) return std::to_string(least) + (least == 1 ? " value" : " values");
    return "at least " + std::to_string(least) + (least == 1 ? " value" : " values");
}

// A parse error in the user's terms.
std::string DescribeParseError(const CLI::App& app, const CLI::ParseError& error) {
    std::string message = error.what();
    const CLI::Option* option = OptionNamedIn(app, message);
    std::string name = option ? option->get_name() : std::string();
    // Cases are told apart by the library's error class names, and their order counts: the
    // narrower ArgumentMismatch cases come before the general one. A kind that no case takes, such
    // as ValidationError, keeps its message unchanged.
    std::string kind = error.get_name();
    if (kind == "RequiredError" && option) {
        std::string description = option->get_description();
        if (!description.empty()) description[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(description[0])));
        return name + " is required: " + description;
    }
    if (kind == "ConversionError" && option)
        return name + ": give " + (option->get_type_name() == "ANGLE" ? "an angle in degrees" : "a number") +
               ", not \"" + message.substr(message.find(" = ") == std::string::npos ? message.size()
                                                                                   : message.find(" = ") + 3) + "\"";
    if (kind == "ArgumentMismatch" && option && option->get_type_name() == "COUNT")
        return name + " needs a count: give a whole number";  // "--rays=", the value left out
    // A one-value option given again, not a value missing
    if (kind == "ArgumentMismatch" && option && option->get_items_expected_max() == 1 && option->count() > 1)
        return name + " is given more than once; give it once";
    if (kind == "ArgumentMismatch" && option) return name + ": give " + ValuesWanted(*option);
    if (kind == "ExcludesError") {
        // Both " excludes " and " requires " are 10 characters long, hence the + 10 that skips to
        // what follows them.
        std::size_t at = message.find(" excludes ");
        if (at != std::string::npos)
            return message.substr(0, at) + " cannot be given with " + message.substr(at + 10) + ": choose one";
    }
    if (kind == "RequiresError") {
        std::size_t at = message.find(" requires ");
        if (at != std::string::npos)
            return message.substr(0, at) + " requires " + message.substr(at + 10) + ": it means nothing without it";
    }
    return message;
}

// "scatter-probe trace" of an app named so, for messages.
void PrintUsageError(const CLI::App& app, const std::string& what) {
    std::cerr << app.get_name() << ": " << what << "\nRun '" << app.get_name() << " --help' for its options.\n";
}

}  // namespace

// An empty result means that no name is near enough, also when `known` is empty, since
// bestDistance then stays at the largest value. Of equally near names the first is kept.
std::string NearestName(const std::string& given, const std::vector<std::string>& known) {
    std::string best;
    std::size_t bestDistance = std::string::npos;
    for (const std::string& name : known) {
        std::size_t d = EditDistance(given, name);
        if (d < bestDistance) best = name, bestDistance = d;
    }
    // Close enough to be a slip of the keyboard, not another word
    std::size_t allowed = std::max<std::size_t>(2, given.size() / 3);
    // For "--angel" 2 edits are allowed, and "--angle" is exactly 2 away, so it would be offered;
    // a 12-character word allows 4.
    return bestDistance <= allowed ? best : std::string();
}

// Without a value the caller goes on; a value is the exit status to return at once.
std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv) {
    // Unexpected words are found after parsing, so that they can be named one by one
    app.allow_extras(true);
    // A path may begin with "/" on Windows too: options are only ever "--name"
    app.allow_windows_style_options(false);
    // Help and version requests derive from ParseError in CLI11, so their handlers must stand
    // before its own, or they would be reported as usage errors.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        PrintUsageError(app, DescribeParseError(app, e));
        return ExitUsage;
    }
    std::vector<std::string> extras = app.remaining();
    if (!extras.empty()) {
        const std::string& first = extras.front();
        std::string what;
        // Only the first leftover word is reported. "--rays=5" is cut to "--rays" before the
        // search for a similar name.
        if (first.rfind("-", 0) == 0) {
            std::string option = first.substr(0, first.find('='));
            std::string nearest = NearestName(option, LongOptions(app));
            what = "unknown option " + option + (nearest.empty() ? "" : "; did you mean " + nearest + "?");
        } else {
            what = "unexpected argument \"" + first + "\"";
        }
        PrintUsageError(app, what);
        return ExitUsage;
    }
    return std::nullopt;
}

// The std::exception handler comes last so that usage errors and interruptions keep their own exit
// statuses; anything else derived from it ends as ExitFailed.
int RunReportingFailures(const std::string& subcommand, const std::function<int()>& work) {
    std::string name = "scatter-probe " + subcommand;
    try {
        return work();
    } catch (const UsageError& e) {
        std::cerr << name << ": " << e.what() << "\nRun '" << name << " --help' for its options.\n";
        return ExitUsage;
    } catch (const Interrupted& e) {
        std::cerr << name << ": " << e.what() << "\n";
        return ExitInterrupted;
    } catch (const std::exception& e) {
        std::cerr << name << ": " << e.what() << "\n";
        return ExitFailed;
    }
}

// Works on decimal digits rather than through a double, so large counts stay exact. "1.5e3"
// becomes digits 15 with shift 3 - 1 = 2, hence 1500; "1.5" has shift -1 and would lose its 5, so
// nothing is returned.
std::optional<std::uint64_t> ParseCount(const std::string& text) {
    // Digits, perhaps a point and more digits, perhaps an exponent: no sign, no spaces
    std::size_t at = 0;
    std::string digits;
    int pointShift = 0;  // digits after the point
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) digits += text[at++];
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) digits += text[at++], ++pointShift;
    }
    // Refuses "." and "e5", while "5." and ".5e1" still pass as 5.
    if (digits.empty()) return std::nullopt;
    long exponent = 0;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        bool negative = at < text.size() && text[at] == '-';
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        std::size_t start = at;
        // At most four exponent digits are taken, so the exponent stays at 9999 or less; a fifth
        // is left over and fails the end-of-text test below.
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && at - start < 4)
            exponent = exponent * 10 + (text[at++] - '0');
        if (at == start) return std::nullopt;
        if (negative) exponent = -exponent;
    }
    if (at != text.size()) return std::nullopt;
    // The value is digits × 10^(exponent − pointShift): whole only if every dropped digit is 0
    long shift = exponent - pointShift;
    // Leading zeros go first, so the length tests below count significant digits. A value of zero
    // leaves an empty string, which is why "0e9999" gives 0.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    if (shift < 0) {
        std::size_t drop = static_cast<std::size_t>(-shift);
        if (drop > digits.size()) drop = digits.size();
        // Dropped digits must be zeros: "2.50e1" drops one 0 from 250 and gives 25.
        if (digits.find_first_not_of('0', digits.size() - drop) != std::string::npos) return std::nullopt;
        digits.resize(digits.size() - drop);
    } else if (!digits.empty()) {
        // Checked before the append, so that "1e9999" does not build a long string. The largest
        // 64-bit value has 20 digits.
        if (digits.size() + static_cast<std::size_t>(shift) > 20) return std::nullopt;  // past 2^64
        digits.append(static_cast<std::size_t>(shift), '0');
    }
    if (digits.empty()) return 0;
    if (digits.size() > 20) return std::nullopt;
    // A 20-digit number can still be too large; strtoull reports that through errno, which it does
    // not clear itself.
    errno = 0;
    unsigned long long value = std::strtoull(digits.c_str(), nullptr, 10);
    if (errno != 0) return std::nullopt;
    return value;
}

std::uint64_t ReadCount(const std::string& option, const std::string& text, const CountRange& range) {
    std::optional<std::uint64_t> value = ParseCount(text);
    std::string wanted = "a whole number" + (range.what.empty() ? ", " : " of " + range.what + ", ") +
                         std::to_string(range.least) + " to " + std::to_string(range.most);
    // An empty or blank value ("--rays ''") is named as such, not printed as nothing
    if (text.find_first_not_of(" \t") == std::string::npos)
        throw UsageError(option + " needs a count, and was given " + (text.empty() ? "an empty value" : "only blanks") +
                         ": give " + wanted);
    if (!value || *value < range.least || *value > range.most) throw UsageError(option + " " + text + ": give " + wanted);
    return *value;
}

CLI::Option* AddCountOption(CLI::App* app, const std::string& name, std::uint64_t* target, const CountRange& range,
                            const std::string& description) {
    // Taken as a string so that ParseCount's forms, such as "1e6", are accepted. The lambda runs
    // during parsing, after this function has returned, so it copies `name` and `range`, and
    // `target` must still be alive then.
    CLI::Option* option = app->add_option_function<std::string>(
        name,
        [name, target, range](const std::string& text) {
            try {
                *target = ReadCount(name, text, range);
            } catch (const UsageError& e) {
                // Turned into a library error so that it reaches ParseCommandLine as a ParseError.
                throw CLI::ValidationError(e.what());
            }
        },
        description);
    option->type_name("COUNT");
    // The default shown is what `target` holds now, so it must be set before the option is added.
    option->default_str(std::to_string(*target));
    return option;
}

CLI::Option* AddNumberOption(CLI::App* app, const std::string& name, double* target, const std::string& description,
                             const std::string& kind, NumberRange range) {
    const CLI::Validator finite(
        [range](std::string& text) {
            char* end = nullptr;
            // Cleared first, because ERANGE is what tells a number that underflowed to 0 from a
            // written 0.
            errno = 0;
            double v = std::strtod(text.c_str(), &end);
            // An empty text leaves `end` on the terminator just as a complete number does, so it
            // needs its own test. Overflow gives infinity and is refused here too.
            if (text.empty() || *end != '\0' || !std::isfinite(v)) return "\"" + text + "\" is not a finite number";
            std::string valid = range == NumberRange::Positive ? "give a number above 0"
                                                               : "give 0 itself, or a number of magnitude 2.3e-308 or more";
            // A value too small for a double reads as 0, which is not what was written
            if (v == 0.0 && errno == ERANGE)
                return "\"" + text + "\" is too small for a double: it would be read as 0; " + valid;
            if (range == NumberRange::Positive && !(v > 0.0)) return "\"" + text + "\" is not above 0; " + valid;
            return std::string();
        },
        "");
    return app->add_option(name, *target, description)->check(finite)->type_name(kind);
}

CLI::Option* AddWaitOption(CLI::App* app, double* seconds, const std::string& whom) {
    const CLI::Validator notNegative(
        [](std::string& text) {
            char* end = nullptr;
            double v = std::strtod(text.c_str(), &end);
            return !text.empty() && *end == '\0' && std::isfinite(v) && v >= 0 && v <= 1e6
                       ? std::string()
                       : "\"" + text + "\": give a number of seconds from 0 to 1000000";
        },
        "");
    return app->add_option("--wait", *seconds, "Seconds to wait for " + whom + " to end, then give up (default 0)")
        ->check(notNegative)
        ->type_name("SECONDS");
}

TableSetLock LockSetForReading(const std::filesystem::path& base, double waitSeconds) {
    // The lock is requested before looking for unfinished writes, and is returned so that it
    // outlasts this call. Unfinished writes that are not marked as swapping do not stop a reader.
    TableSetLock lock = TableSetLock::ForReading(base, waitSeconds);
    for (const UnfinishedWrite& w : FindUnfinishedWrites(base))
        if (w.swapping) throw std::runtime_error(w.description);
    return lock;
}

CLI::Validator OneOf(const std::vector<std::string>& choices) {
    // The choices are copied into the lambda, as the validator outlives this call. Matching is
    // exact, case included.
    return CLI::Validator(
        [choices](std::string& text) {
            if (std::find(choices.begin(), choices.end(), text) != choices.end()) return std::string();
            std::string list;
            for (std::size_t i = 0; i < choices.size(); ++i)
                list += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
            return "\"" + text + "\": give " + list;
        },
        "");
}

int AllHardwareThreads(int most) {
    unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown, taken as 1 here. `most` must be
    // at least 1; 16 threads with a limit of 8 give 8.
    return static_cast<int>(std::clamp<unsigned>(n == 0 ? 1 : n, 1, static_cast<unsigned>(most)));
}

fs::path DefaultPlugin() { return PathFromUtf8(ExecutableDirectory()) / PluginFileName; }

bool ErrorsGoToTerminal() { return isatty(fileno(stderr)) != 0; }

std::function<void(const std::string&)> ProgressLines() {
    // Without a terminal the returned function is empty; calling it would throw, so callers must
    // test it first.
    if (!ErrorsGoToTerminal()) return {};
    return [](const std::string& step) { std::cerr << step << "\n"; };
}

std::string CommandLineText(int argc, char** argv) {
    std::string line = "scatter-probe";
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        // Blanks and characters a shell would interpret call for quotes; an empty argument is
        // quoted too, or it would vanish from the line.
        bool plain = !arg.empty() && arg.find_first_of(" \t'\"\\$`") == std::string::npos;
        line += " " + (plain ? arg : "'" + arg + "'");
    }
    return line;
}

// Returns the first problem met as text, or an empty string if none is found.
std::string FindOutputProblem(const std::string& option, const fs::path& path, const std::vector<fs::path>& read,
                              const std::vector<std::pair<std::string, fs::path>>& written) {
    if (path.empty()) return option + ": give a file name";
    std::error_code error;
    fs::file_status status = fs::status(path, error);
    if (fs::exists(status) && !fs::is_regular_file(status))
        return option + " " + path.string() + ": not a regular file (a folder, device or pipe); give a new file or a regular one";
    // Made absolute first, as a bare "out.csv" has an empty parent path, which is no folder.
    fs::path folder = fs::absolute(path, error).parent_path();
    if (!fs::is_directory(folder, error))
        return option + " " + path.string() + ": " + folder.string() + " is not a folder; give a file in an existing folder";
    // equivalent compares the files themselves, so links and other spellings are caught; for a
    // path that does not exist yet it returns false instead of throwing, because `error` is
    // passed.
    for (const fs::path& file : read)
        if (fs::equivalent(path, file, error))
            return option + " " + path.string() + ": is " + file.string() + ", which this run reads; give another file";
    // Two outputs are one file when they resolve to one path, written yet or not
    fs::path resolved = fs::weakly_canonical(fs::absolute(path, error), error);
    for (const auto& [other, file] : written)
        if (!file.empty() && fs::weakly_canonical(fs::absolute(file, error), error) == resolved)
            return option + " " + path.string() + ": is also the " + other + " file; give each output its own file";
    return std::string();
}

std::vector<fs::path> ListFilesRead(const fs::path& base, const fs::path& plugin) {
    // `plugin` may be empty, as CheckCommand passes it, and no entry is checked for existence, so
    // callers must cope with paths that name no file.
    std::vector<fs::path> files{base / TableSetRecord, plugin};
    for (int k = 0; k < BinCount; ++k) {
        files.push_back(BinFilePath(base, k));
        files.push_back(SourceDensityPath(base, k));
    }
    return files;
}

}  // namespace probe
