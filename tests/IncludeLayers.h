// IncludeLayers.h - the project's layers, and the check that every #include keeps to them.
//
// The table of layers (IncludeLayers.cpp) ranks the plug-in's folders tables < sampling < plugin and the
// tool's system < bins < ... < commands < tools/probe (main.cpp), one folder a rank. A file may include
// the files of its own folder and of the folders ranked below it in its part, never of one above: a loop,
// even between two sources, cannot pass. The plug-in includes nothing of the tool; a folder of the tool
// includes of the plug-in only the folders its row names. A folder in no row is a fault, so that a new
// folder takes its rank on purpose.
//
// The check reads files as text, every `#include` line whatever its blanks, tabs, quotes or trailing
// comment. A quoted name is looked for beside the including file, then from the project's root; an angle
// name from the root; `.` and `..` are folded. A name that reaches no project file is a library's or the
// system's and is allowed, but the tool writes those in <...>: a quoted name there must be a project file
// or the generated probe/Version.h. The tool names every project file from the root (tools/probe/...);
// the plug-in also names a file of its own folder by its bare name ("Random.h").
#pragma once

#include <set>
#include <string>
#include <vector>

namespace layers {

// A source file as the check reads it: its path from the project's root, with '/', and its text
struct SourceFile {
    std::string path;
    std::string text;
};

// Whether `path` (from the project's root) is a source file the layers hold: a .h, .hpp, .cpp or .cc
// file under plugin/, sampling/, tables/ or tools/
[[nodiscard]] bool IsLayeredSource(const std::string& path);

// The folders of the table of layers, the plug-in's lowest first, then the tool's lowest first
[[nodiscard]] std::vector<std::string> LayerFolders();

// Each fault of `files`, in their order and the order of their lines, as "file:line: includes X: why",
// the why saying which rule and what to do. `projectFiles` holds the path from the root of every file of
// the project (the files checked among them): an include is resolved against it alone.
[[nodiscard]] std::vector<std::string> FindLayerFaults(const std::vector<SourceFile>& files,
                                                       const std::set<std::string>& projectFiles);

}  // namespace layers
