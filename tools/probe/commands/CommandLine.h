// CommandLine.h - what every subcommand shares: one way to read its command
// line, one way to say what went wrong, one parser for counts.
//
// Each subcommand builds its own CLI::App, named "scatter-probe SUBCOMMAND",
// and hands it to ParseCommandLine with its arguments. What can go wrong is
// said in one of two ways:
//   usage   exit 2 (what the parser refuses, or a UsageError thrown by any
//           layer, system/UsageError.h):
//           "scatter-probe SUBCOMMAND: what is wrong", then
//           "Run 'scatter-probe SUBCOMMAND --help' for its options."
//           The option library's own wordings never reach the user: an
//           unknown option names itself and the nearest known one.
//   failure exit 1: "scatter-probe SUBCOMMAND: " and the message of the
//           exception that stopped the work, which names the file and line
//           or the bin, and what to do.
// An interrupt (Ctrl-C) ends with InterruptedStatus (130).
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tools/probe/system/ExitStatus.h"
#include "tools/probe/system/UsageError.h"
#include "tools/probe/tableset/TableSetLock.h"

namespace probe {

// Parse `argv` (argv[0] being the subcommand's name) into `app`. Returns the
// exit status to end with when parsing ends the run (help asked for: 0; a
// usage error: 2, said on stderr), or nothing when the work may start.
std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv);

// Run a subcommand's work, turning what it throws into the exit statuses above.
int RunReportingFailures(const std::string& subcommand, const std::function<int()>& work);

// The known name nearest to `given`, or "" when none is close enough to suggest.
std::string NearestName(const std::string& given, const std::vector<std::string>& known);

// A count option: a whole number written as such or exactly in another
// form ("2000000", "2e6", "1.5e6"), from `least` to `most`. Anything else
// ("2.5", "-1", "lots", 0 below `least`) is a usage error naming the option
// and what to give.
struct CountRange {
    std::uint64_t least, most;
    std::string what;  // "rays", "threads": for the message; empty for a number that counts nothing
};
std::optional<std::uint64_t> ParseCount(const std::string& text);
std::uint64_t ReadCount(const std::string& option, const std::string& text, const CountRange& range);
// Add `name` as a COUNT option whose text is checked by ReadCount when parsed.
CLI::Option* AddCountOption(CLI::App* app, const std::string& name, std::uint64_t* target, const CountRange& range,
                            const std::string& description);

// What a NUMBER option accepts: any finite number, or one above 0.
enum class NumberRange { Finite, Positive };
// A NUMBER option (or another `kind`, such as ANGLE) that must be finite, and in
// `range`; text too small for a double (1e-400, which would be read as 0) is refused.
CLI::Option* AddNumberOption(CLI::App* app, const std::string& name, double* target, const std::string& description,
                             const std::string& kind = "NUMBER", NumberRange range = NumberRange::Finite);
// --wait SECONDS: how long to wait for `whom` to end before giving up (default 0).
CLI::Option* AddWaitOption(CLI::App* app, double* seconds, const std::string& whom);
// Hold the set in `base` shared for a read, and refuse one a stopped `tables` left half replaced.
TableSetLock LockSetForReading(const std::filesystem::path& base, double waitSeconds);

// A check that a value is one of `choices`, saying which to give.
CLI::Validator OneOf(const std::vector<std::string>& choices);

// Every hardware thread, at least one and at most `most`.
int AllHardwareThreads(int most);

// The plug-in module beside the program.
std::filesystem::path DefaultPlugin();

// Progress lines on stderr where a person is watching it; empty otherwise.
std::function<void(const std::string&)> ProgressLines();
// Whether stderr is a terminal.
bool ErrorsGoToTerminal();

// The command line as typed ("scatter-probe" and the subcommand's argv), quoted
// where a shell would need it, for records.
std::string CommandLineText(int argc, char** argv);

// The problem with a file a run is to write, or "": it must be new or a
// regular file, in an existing folder, so that nothing else (a folder, a
// device, a pipe) is ever replaced and no long run ends unwritten. Nor may
// it replace a file the run reads (`read`) or one it writes besides
// (`written`, each named by its option).
[[nodiscard]] std::string FindOutputProblem(
    const std::string& option, const std::filesystem::path& path, const std::vector<std::filesystem::path>& read = {},
    const std::vector<std::pair<std::string, std::filesystem::path>>& written = {});

// The files a trace or report of the set in `base` reads through `plugin`.
std::vector<std::filesystem::path> ListFilesRead(const std::filesystem::path& base, const std::filesystem::path& plugin);

}  // namespace probe
