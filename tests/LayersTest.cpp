// The layers: every #include of the tree keeps to the table of layers, and the check catches the wrong
// includes it exists for, given as files of their own beside the tree's (nothing in the tree is touched).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/IncludeLayers.h"

namespace fs = std::filesystem;
using layers::SourceFile;

namespace {

// The root is fixed at compile time through MVT_SOURCE_DIR, but the tree beneath it is walked and
// read while the tests run, so the sources must still lie at that place when the test binary
// starts.
const fs::path SourceRoot = MVT_SOURCE_DIR;

// Every file of the project by its path from the root; hidden folders and build trees (a folder that
// holds a CMakeCache.txt) left out
std::set<std::string> ListProjectFiles() {
    // A set, because a directory walk promises no order: sorted paths give the same order of
    // sources, and so of reported faults, on every machine. It also serves the exact look-ups by
    // which ResolveInclude tells a project file from a library's header.
    std::set<std::string> files;
    for (auto it = fs::recursive_directory_iterator(SourceRoot); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        if (it->is_directory() && (path.filename().string()[0] == '.' || fs::exists(path / "CMakeCache.txt"))) {
            // The call holds for the next ++it alone, which then steps past this folder instead of
            // into it; it has to be made anew at each folder left out. Without it, a build tree
            // under tools/ would bring its generated sources in as files of no layer.
            it.disable_recursion_pending();
        } else if (it->is_regular_file()) {
            // The layer functions compare text with '/' between the parts, hence generic_string:
            // on Windows the native form would have '\' and match no folder of the table. With a
            // root of /src/p, the file /src/p/tables/X.h is stored as "tables/X.h".
            files.insert(path.lexically_relative(SourceRoot).generic_string());
        }
    }
    return files;
}

// The sources come back in the sorted order of the set, each under the same root-relative path it
// has there, since FindLayerFaults derives a file's folder and rank from that path.
std::vector<SourceFile> ReadLayeredSources(const std::set<std::string>& projectFiles) {
    std::vector<SourceFile> sources;
    for (const std::string& path : projectFiles) {
        if (!layers::IsLayeredSource(path)) continue;
        // Binary mode hands the bytes over as they are on disk. A '\r' before the line's end may
        // therefore remain, and ReadIncludes drops it itself.
        std::ifstream in(SourceRoot / path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        sources.push_back({path, text.str()});
    }
    return sources;
}

// Each line is indented and ended, ready to stand under a heading in a failure message; no lines
// give an empty text.
std::string JoinLines(const std::vector<std::string>& lines) {
    std::string joined;
    for (const std::string& line : lines) joined += "  " + line + "\n";
    return joined;
}

// The faults of synthetic files, judged against the tree's files, themselves and `alongside`
std::vector<std::string> FindFaultsOf(const std::vector<SourceFile>& files, const std::string& alongside = "") {
    // The tree's real files are the ground the synthetic includes are resolved on. A case that
    // names tools/probe/trace/Trace.h expects that header to exist, so moving or renaming a header
    // named in the cases means changing them too.
    std::set<std::string> projectFiles = ListProjectFiles();
    // FindLayerFaults expects the files it checks to be among the project's files, and these exist
    // only in memory.
    for (const SourceFile& file : files) projectFiles.insert(file.path);
    // Only the path is added: the file is never opened, as resolving an include asks no more than
    // whether its name is in the set.
    if (!alongside.empty()) projectFiles.insert(alongside);
    return layers::FindLayerFaults(files, projectFiles);
}

}  // namespace

TEST(Layers, EveryIncludeOfTheTreeRunsDown) {
    const std::set<std::string> projectFiles = ListProjectFiles();
    // One listing serves both as the choice of files to read and as the ground for resolving their
    // includes, so the two cannot disagree if the tree changes during the test.
    const std::vector<std::string> faults = layers::FindLayerFaults(ReadLayeredSources(projectFiles), projectFiles);
    EXPECT_TRUE(faults.empty()) << "Includes that run against the layers (tests/IncludeLayers.cpp):\n"
                                << JoinLines(faults);
}

// A row of the table for a folder that has gone would let a new folder of that name in unranked
TEST(Layers, EveryFolderOfTheTableHoldsSources) {
    const std::set<std::string> projectFiles = ListProjectFiles();
    // The parent folder must equal the row exactly, so files further down do not count for it:
    // tools/probe/system/Sha256.cpp holds up the row tools/probe/system but not tools/probe, which
    // needs a source directly inside it, as main.cpp is.
    for (const std::string& folder : layers::LayerFolders()) {
        bool holds = false;
        for (const std::string& path : projectFiles)
            holds = holds || (layers::IsLayeredSource(path) && fs::path(path).parent_path().generic_string() == folder);
        // An EXPECT lets the loop go on, so one run names each row without sources.
        EXPECT_TRUE(holds) << folder << " is in the table of layers but holds no source file";
    }
}

// Each fault is written as the start of the expected message, long enough to show the line, the
// include and the rule, while the advice that follows may be reworded freely. A case may give
// further faults: "../trace/Trace.h" from tools/probe/tableset breaks both the naming rule and the
// ranks, and its row asks only for the second.
TEST(Layers, WrongIncludesAreCaught) {
    // A file and its text, the fault it must give (after "path:"), and a file beside the tree's it may name
    struct Case {
        std::string path, text, fault;
        // The default lets a row end after its fault. A row fills this in when the header it
        // includes is not expected in the tree, as tools/probe/newroom/X.h; unlisted, that name
        // would be reported as no file of the project before its layer was judged.
        std::string alongside = "";
    } cases[] = {
        // The forms of an include
        {"tools/probe/system/Sha256.cpp", "#include <vector>\n#include <tools/probe/trace/Trace.h>\n",
         "2: includes <tools/probe/trace/Trace.h>: tools/probe/system is below tools/probe/trace"},
        {"tools/probe/system/X.cpp", "#  include \"tools/probe/report/Report.h\"\n",
         "1: includes \"tools/probe/report/Report.h\": tools/probe/system is below tools/probe/report"},
        {"tools/probe/bins/X.cpp", "// x\n\t#\tinclude \"tools/probe/trace/Trace.h\"  // for the trace\n",
         "2: includes \"tools/probe/trace/Trace.h\": tools/probe/bins is below tools/probe/trace"},
        {"tools/probe/trace/X.cpp", " # include <tools/probe/commands/Commands.h>\r\n",
         "1: includes <tools/probe/commands/Commands.h>: tools/probe/trace is below tools/probe/commands"},
        {"tools/probe/system/X.cpp", "#include <tools/probe/system/../trace/Trace.h>\n",
         "1: includes <tools/probe/system/../trace/Trace.h> (tools/probe/trace/Trace.h): tools/probe/system is below"},
        {"tools/probe/system/X.cpp", "#include TRACE_HEADER\n", "1: includes TRACE_HEADER: not a quoted or angle name"},
        // Paths through ..
        {"tools/probe/tableset/X.cpp", "#include \"../trace/Trace.h\"\n",
         "1: includes \"../trace/Trace.h\" (tools/probe/trace/Trace.h): tools/probe/tableset is below "
         "tools/probe/trace"},
        {"tools/probe/tableset/X.cpp", "#include \"..\\trace\\Trace.h\"\n",
         "1: includes \"..\\trace\\Trace.h\" (tools/probe/trace/Trace.h): a relative name"},
        {"tools/probe/trace/X.cpp", "#include \"Trace.h\"\n",
         "1: includes \"Trace.h\" (tools/probe/trace/Trace.h): a relative name: the tool names"},
        {"tables/X.h", "#include \"../sampling/Random.h\"\n",
         "1: includes \"../sampling/Random.h\" (sampling/Random.h): tables is below sampling"},
        {"plugin/X.cpp", "#include \"../sampling/Random.h\"\n",
         "1: includes \"../sampling/Random.h\" (sampling/Random.h): a relative name: out of its own folder"},
        // Between the tool's sources: one rank a folder, so no loop
        {"tools/probe/sources/measured/X.cpp", "#include \"tools/probe/sources/fit/ModelFit.h\"\n",
         "1: includes \"tools/probe/sources/fit/ModelFit.h\": tools/probe/sources/measured is below "
         "tools/probe/sources/fit"},
        {"tools/probe/sources/grids/X.cpp", "#include \"tools/probe/sources/measured/MeasuredFile.h\"\n",
         "1: includes \"tools/probe/sources/measured/MeasuredFile.h\": tools/probe/sources/grids is below"},
        {"tools/probe/commands/X.cpp", "#include \"tools/probe/X.h\"\n",
         "1: includes \"tools/probe/X.h\": tools/probe/commands is below tools/probe", "tools/probe/X.h"},
        // Within the plug-in, and out of it
        {"tables/X.h", "#include \"sampling/Random.h\"\n",
         "1: includes \"sampling/Random.h\": tables is below sampling"},
        {"tables/X.h", "#include \"plugin/ScatterData.h\"\n",
         "1: includes \"plugin/ScatterData.h\": tables is below plugin"},
        {"plugin/X.cpp", "#include \"../tools/probe/system/Sha256.h\"\n",
         "1: includes \"../tools/probe/system/Sha256.h\" (tools/probe/system/Sha256.h): the plug-in never includes"},
        {"sampling/X.h", "#include \"probe/Version.h\"\n",
         "1: includes \"probe/Version.h\": the plug-in never includes"},
        // The tool into the plug-in
        {"tools/probe/system/PluginLoader.h", "#pragma once\n#include \"tables/ModelConstants.h\"\n",
         "2: includes \"tables/ModelConstants.h\": tools/probe/system includes nothing of the plug-in"},
        {"tools/probe/system/PluginLoader.h", "#pragma once\n#include \"plugin/ScatterData.h\"\n",
         "2: includes \"plugin/ScatterData.h\": tools/probe/system includes nothing of the plug-in"},
        {"tools/probe/system/X.cpp", "#include \"tables/BinStore.h\"\n",
         "1: includes \"tables/BinStore.h\": tools/probe/system includes nothing of the plug-in"},
        {"tools/probe/bins/X.cpp", "#include \"sampling/Random.h\"\n",
         "1: includes \"sampling/Random.h\": tools/probe/bins includes of the plug-in only tables/"},
        {"tools/probe/report/X.cpp", "#include \"plugin/ScatterData.h\"\n",
         "1: includes \"plugin/ScatterData.h\": tools/probe/report includes of the plug-in only tables/"},
        // Folders in no layer, and names of no file
        {"tools/probe/newroom/X.h", "#include \"tools/probe/system/Sha256.h\"\n",
         "1: tools/probe/newroom is in no layer"},
        {"tools/probe/commands/X.cpp", "#include \"tools/probe/newroom/X.h\"\n",
         "1: includes \"tools/probe/newroom/X.h\": tools/probe/newroom is in no layer", "tools/probe/newroom/X.h"},
        {"tools/probe/system/X.cpp", "#include \"tests/support/Folders.h\"\n",
         "1: includes \"tests/support/Folders.h\": tests/support is in no layer"},
        {"tools/probe/system/X.cpp", "#include \"tools/probe/system/Missing.h\"\n",
         "1: includes \"tools/probe/system/Missing.h\": names no file of the project"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + ":\n" + c.text);
        // Each case is judged alone, so rows may share a path such as tools/probe/system/X.cpp,
        // and none can resolve an include to another row's file.
        const std::vector<std::string> faults = FindFaultsOf({{c.path, c.text}}, c.alongside);
        const std::string expected = c.path + ":" + c.fault;
        bool found = false;
        for (const std::string& fault : faults) found = found || fault.rfind(expected, 0) == 0;
        EXPECT_TRUE(found) << "expected a fault starting " << expected << "\ngot:\n" << JoinLines(faults);
    }
}

// The counterpart to the wrong includes: a check that grew too strict would fail here. The rows
// cover library headers in angle quotes, an include behind // (its line does not begin with '#'),
// a bare name within a plug-in folder, the generated probe/Version.h, which is accepted before any
// look-up, and steps down the ranks, as from fit to measured just below it.
TEST(Layers, IncludesThatKeepToTheLayersPass) {
    const SourceFile cases[] = {
        {"tools/probe/system/X.cpp", "#include <vector>\n#include <nlohmann/json.hpp>\n#include <windows.h>\n"
                                     "#include \"tools/probe/system/Sha256.h\"\n"
                                     "// #include \"tools/probe/trace/Trace.h\" once, now gone\n"},
        {"sampling/X.h", "#include \"Random.h\"\n#  include \"tables/ModelConstants.h\" // the grid\n"},
        {"plugin/X.cpp",
         "#include \"ScatterData.h\"\n#include \"sampling/RayFrame.h\"\n#include \"tables/BinStore.h\"\n"},
        {"tools/probe/main.cpp", "#include \"tools/probe/commands/Commands.h\"\n#include \"probe/Version.h\"\n"},
        {"tools/probe/tableset/X.cpp", "#include \"probe/Version.h\"\n#include \"tools/probe/geometry/Geometry.h\"\n"},
        {"tools/probe/report/X.cpp", "#include \"tables/ModelConstants.h\"\n"},
        {"tools/probe/trace/X.cpp", "#include \"plugin/ScatterData.h\"\n#include \"sampling/RayFrame.h\"\n"
                                    "#include \"tools/probe/tableset/Check.h\"\n"},
        {"tools/probe/sources/fit/X.cpp", "#include \"tools/probe/sources/measured/MeasuredFile.h\"\n"
                                          "#include \"tools/probe/sources/models/AbgSource.h\"\n"},
    };
    for (const SourceFile& c : cases) {
        SCOPED_TRACE(c.path + ":\n" + c.text);
        // Comparing the joined text, rather than asking whether the list is empty, makes a failure
        // print the unexpected faults themselves.
        EXPECT_EQ(JoinLines(FindFaultsOf({c})), "");
    }
}
