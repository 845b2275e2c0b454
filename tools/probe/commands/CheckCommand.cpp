// scatter-probe check: validate a table set, as text and as JSON.
#include <iostream>

#include "tools/probe/commands/CommandLine.h"
#include "tools/probe/commands/Commands.h"
#include "tools/probe/commands/PathOptions.h"
#include "tools/probe/system/OutputFile.h"
#include "tools/probe/tableset/Check.h"

namespace fs = std::filesystem;

namespace probe {

namespace {

struct CheckOptions {
    fs::path dir, json;
    bool all = false;
    double wait = 0;
};

// The --json file must be one the report can be written to, and not a file being checked.
void RequireJsonOutput(const CheckOptions& o) {
    if (o.dir.empty())
        throw UsageError("DIR: an empty path; give the base directory that holds KTZ/, its KTZ folder or one bin file");
    if (o.json.empty()) return;
    fs::path folder = fs::absolute(o.json).parent_path();
    if (!fs::is_directory(folder))
        throw UsageError("--json: " + folder.string() + " is not a folder; give a file in an existing one");
    std::error_code error;
    if (fs::is_directory(o.json, error))
        throw UsageError("--json: " + o.json.string() + " is a folder; give a file for the report");
    std::vector<fs::path> checked;
    try {
        CheckTarget target = ResolveCheckTarget(o.dir);
        checked.push_back(target.binFile);
        // A set's check reads its record and source densities too, beside the bins
        if (!target.base.empty()) {
            std::vector<fs::path> set = ListFilesRead(target.base, fs::path());
            checked.insert(checked.end(), set.begin(), set.end());
        }
    } catch (const std::runtime_error&) {
        return;  // nothing to check: reported as the check's own fault
    }
    for (const fs::path& c : checked)
        if (fs::equivalent(o.json, c, error))
            throw UsageError("--json: " + o.json.string() + " is a file being checked; give another file for the report");
}

}  // namespace

int CheckCommand(int argc, char** argv) {
    CLI::App app{"Validate a table set: files, sizes, ranges and order of every row", "scatter-probe check"};
    CheckOptions o;
    AddPathOption(&app, "DIR", &o.dir, "Base directory holding KTZ/, its KTZ folder, or one bin file")->required();
    app.add_flag("--all", o.all, "Show every fault, not only the first 20");
    AddPathOption(&app, "--json", &o.json, "Also write the report, every fault included, as JSON to FILE");
    AddWaitOption(&app, &o.wait, "a scatter-probe tables run writing the set");
    app.footer("Exit status: 0 sound; 1 a fault found, a replacement of the set cut short, nothing to check, or a base directory the plug-in refuses (over "
               "379 bytes); 2 a usage error.");
    if (std::optional<int> status = ParseCommandLine(app, argc, argv)) return *status;
    return RunReportingFailures("check", [&] {
        RequireJsonOutput(o);
        // No tables run replaces the set while it is checked; a read-only medium is checked without the lock
        CheckTarget target = ResolveCheckTarget(o.dir);
        TableSetLock lock;
        if (!target.base.empty()) lock = TableSetLock::ForReading(target.base, o.wait);
        CheckReport report = RunCheck(o.dir);
        std::cout << FormatCheckText(report, o.all);
        if (!o.json.empty()) {
            WriteFileWhole(o.json, FormatCheckJson(report));
            std::cout << "the report as JSON: " << o.json.string() << "\n";
        }
        return CheckExitStatus(report);
    });
}

}  // namespace probe
