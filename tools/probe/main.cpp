// scatter-probe: make, check and trace table sets for the scatter plug-in.
//
// The table of subcommands, and nothing else: each is a run function in
// commands/, over its own command line. With no subcommand the demo runs.
#include <iostream>
#include <string>
#include <vector>

#include "probe/Version.h"
#include "tools/probe/commands/CommandLine.h"
#include "tools/probe/commands/Commands.h"
#include "tools/probe/system/FreedMemory.h"
#include "tools/probe/system/OwnConsole.h"
#include "tools/probe/system/Utf8Console.h"

namespace {

// One row of the table below: main matches name exactly and calls run, whose return value becomes
// the exit code; summary is for the help text only.
struct Subcommand {
    const char* name;
    const char* summary;
    int (*run)(int argc, char** argv);
};

// The help text, the dispatch in main and the suggestions for a mistyped name loop over this
// array, so a new row here reaches them together.
const Subcommand Subcommands[] = {
    {"tables", "Write a table set (five bin files in DIR/KTZ) from a model, CSV grids or measured files",
     probe::TablesCommand},
    {"check", "Validate a table set: files, sizes, ranges and order of every row", probe::CheckCommand},
    {"trace", "Trace rays through the plug-in as the host does and compare with the tables", probe::TraceCommand},
    {"fit", "Fit a scatter model to measured files, with its standard errors", probe::FitCommand},
    {"report", "Write one self-contained HTML page about a table set", probe::ReportCommand},
    {"demo", "Make example tables, trace six angles, show the results (the default)", probe::DemoCommand},
};

void PrintHelp() {
    std::cout << "scatter-probe: make, check and trace table sets for the MVT93627XY scatter plug-in.\n"
                 "Usage: scatter-probe [SUBCOMMAND] [OPTIONS]    (with no subcommand it runs the demo)\n\n"
                 "Subcommands:\n";
    // Pads names to nine columns: "fit" gets six spaces, "tables" three. A name must stay shorter
    // than nine letters, since the subtraction is unsigned and would wrap past zero.
    for (const Subcommand& s : Subcommands) std::cout << "  " << s.name << std::string(9 - std::string(s.name).size(), ' ')
                                                     << s.summary << "\n";
    std::cout << "\nOptions:\n  -h, --help   Print this help and exit\n  --version    Print the version and exit\n"
                 "\nRun 'scatter-probe SUBCOMMAND --help' for its options.\n";
}

}  // namespace

// The console is set up before anything is printed. waitAtExit is a local object, so its
// destructor runs at each return below, after the subcommand has finished.
int main(int argc, char** argv) {
    probe::ShowUtf8InConsole();
    probe::ReturnLargeBlocksWhenFreed();
    // Double-clicked: the demo's window stays open until Enter
    probe::WaitInOwnConsole waitAtExit(argc);
    if (argc < 2) {
        // Has the form of a real argument list, name first and a null pointer last, so DemoCommand
        // runs as if demo had been typed.
        char demo[] = "demo";
        char* demoArgv[] = {demo, nullptr};
        return probe::DemoCommand(1, demoArgv);
    }
    std::string first = argv[1];
    // The subcommand gets the arguments from its own name on: for "scatter-probe trace X" it sees
    // argc 2, with "trace" as argv[0] and "X" as argv[1].
    for (const Subcommand& s : Subcommands)
        if (first == s.name) return s.run(argc - 1, argv + 1);
    if (first == "--help" || first == "-h") {
        PrintHelp();
        return probe::ExitDone;
    }
    if (first == "--version") {
        std::cout << "scatter-probe " << probe::ToolVersion << "\n";
        return probe::ExitDone;
    }
    // Neither a subcommand nor an option of the program: say which was meant
    std::vector<std::string> known{"--help", "--version"};
    for (const Subcommand& s : Subcommands) known.push_back(s.name);
    std::string nearest = probe::NearestName(first, known);
    // A leading dash decides whether the word is called an option or a subcommand; the hint is
    // left out where NearestName gives an empty string.
    std::cerr << "scatter-probe: " << (first.rfind("-", 0) == 0 ? "unknown option " : "unknown subcommand ") << first
              << (nearest.empty() ? "" : "; did you mean " + nearest + "?")
              << "\nRun 'scatter-probe --help' for the subcommands.\n";
    return probe::ExitUsage;
}
