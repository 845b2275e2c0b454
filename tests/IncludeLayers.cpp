// IncludeLayers.cpp - the table of layers, the reading of #include lines and the judgement of each.
#include "tests/IncludeLayers.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <sstream>

namespace layers {

namespace {

// The plug-in's layers, lowest first: each folder may include those before it, never one after it
const std::vector<std::string> PluginLayers = {"tables", "sampling", "plugin"};

// The tool's layers, lowest first: each folder may include those before it, never one after it, and of
// the plug-in only the folders of its row. Every folder above system may take the model's facts from
// tables/; sampling/ and plugin/ only where the tool re-derives or drives them.
struct ToolLayer {
    std::string folder;
    std::set<std::string> pluginFolders;
};
const std::vector<ToolLayer> ToolLayers = {
    {"tools/probe/system", {}},
    {"tools/probe/bins", {"tables"}},
    {"tools/probe/geometry", {"tables", "sampling"}},
    {"tools/probe/tableset", {"tables"}},
    {"tools/probe/sources/models", {"tables"}},
    {"tools/probe/sources/grids", {"tables"}},
    {"tools/probe/sources/measured", {"tables", "sampling"}},
    {"tools/probe/sources/fit", {"tables"}},
    {"tools/probe/trace", {"tables", "sampling", "plugin"}},
    {"tools/probe/figures", {"tables"}},
    {"tools/probe/report", {"tables"}},
    {"tools/probe/commands", {"tables"}},
    {"tools/probe", {"tables"}},  // main.cpp
};

// The header the build writes into its own tree, which the tool includes by this name
const std::string GeneratedVersionHeader = "probe/Version.h";

const std::string TableFile = "tests/IncludeLayers.cpp";

// A folder's place: its rank in its part (the plug-in's or the tool's), what of the plug-in it may include
struct Layer {
    size_t rank;
    const std::set<std::string>* pluginFolders;
};

std::optional<Layer> FindLayer(const std::string& folder) {
    static const std::set<std::string> none;
    for (size_t rank = 0; rank < PluginLayers.size(); ++rank)
        if (PluginLayers[rank] == folder) return Layer{rank, &none};
    for (size_t rank = 0; rank < ToolLayers.size(); ++rank)
        if (ToolLayers[rank].folder == folder) return Layer{rank, &ToolLayers[rank].pluginFolders};
    return std::nullopt;
}

bool IsToolPath(const std::string& path) {
    return path.rfind("tools/", 0) == 0;
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// `path` with '\' read as '/', `.` dropped and `..` folded; none for a path that leaves the root
std::optional<std::string> NormalisePath(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    std::vector<std::string> parts;
    std::istringstream in(path);
    for (std::string part; std::getline(in, part, '/');) {
        if (part.empty() || part == ".") continue;
        if (part != "..") {
            parts.push_back(part);
        } else if (parts.empty()) {
            return std::nullopt;
        } else {
            parts.pop_back();
        }
    }
    if (parts.empty()) return std::nullopt;
    std::string normal = parts[0];
    for (size_t i = 1; i < parts.size(); ++i) normal += "/" + parts[i];
    return normal;
}

// One #include line: its number, its opening quote ('"' or '<', 0 for neither), the name and the text
// that names it (the name in its quotes, or whatever follows `include`)
struct Include {
    int line;
    char open;
    std::string name;
    std::string written;
};

bool IsWordCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The #include lines of `text`, in any spacing: `#include`, `#  include`, `\t# include "x" // why`
std::vector<Include> ReadIncludes(const std::string& text) {
    std::vector<Include> includes;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line[at] != '#') continue;
        at = line.find_first_not_of(" \t", at + 1);
        if (at == std::string::npos || line.compare(at, 7, "include") != 0) continue;
        at += 7;
        if (at < line.size() && IsWordCharacter(line[at])) continue;  // another directive, as include_next
        at = std::min(line.find_first_not_of(" \t", at), line.size());
        Include include{number, 0, "", line.substr(at)};
        if (char open = line[at]; open == '"' || open == '<') {
            size_t close = line.find(open == '"' ? '"' : '>', at + 1);
            if (close != std::string::npos)
                include = {number, open, line.substr(at + 1, close - at - 1), line.substr(at, close - at + 1)};
        }
        includes.push_back(include);
    }
    return includes;
}

// The project file an include names: a quoted name beside `folder` first, then from the root; an angle
// name from the root. None for a library's or the system's header.
std::optional<std::string> ResolveInclude(const std::string& folder, const Include& include,
                                          const std::set<std::string>& projectFiles) {
    std::vector<std::string> tries;
    if (include.open == '"') tries.push_back(folder + "/" + include.name);
    tries.push_back(include.name);
    for (const std::string& name : tries) {
        std::optional<std::string> path = NormalisePath(name);
        if (path && projectFiles.count(*path)) return path;
    }
    return std::nullopt;
}

const std::string PluginNeverIncludesTool =
    "the plug-in never includes the tool: what both need belongs in plugin/, sampling/ or tables/";

std::string NoLayer(const std::string& folder) {
    return folder + " is in no layer: give it its rank in the table of layers (" + TableFile + ")";
}

std::string JoinFolders(const std::set<std::string>& folders) {
    std::string joined;
    for (const std::string& folder : folders) joined += (joined.empty() ? "" : ", ") + folder + "/";
    return joined;
}

// Why an include from folder `from` into folder `to` (another) runs against the table, or none
std::optional<std::string> JudgeLayers(const std::string& from, const std::string& to) {
    const bool fromTool = IsToolPath(from + "/"), toTool = IsToolPath(to + "/");
    if (!fromTool && toTool) return PluginNeverIncludesTool;
    std::optional<Layer> target = FindLayer(to);
    if (!target) return NoLayer(to);
    std::optional<Layer> source = FindLayer(from);
    if (!source) return std::nullopt;  // said once for the file
    if (fromTool == toTool) {
        if (target->rank < source->rank) return std::nullopt;
        return from + " is below " + to + ", and a folder includes only the folders below it: move what both need "
               "down into a folder both may include, or this code up";
    }
    if (source->pluginFolders->count(to)) return std::nullopt;
    if (source->pluginFolders->empty())
        return from + " includes nothing of the plug-in: move the code that needs " + to + "/ up into a folder "
               "that may include it (" + TableFile + ")";
    return from + " includes of the plug-in only " + JoinFolders(*source->pluginFolders) + ": take the fact from "
           "tables/, or move the code that needs " + to + "/ to a folder that may include it (" + TableFile + ")";
}

// The project file an include names (none for a library's), and each rule it breaks
struct Judgement {
    std::optional<std::string> target;
    std::vector<std::string> whys;
};

Judgement JudgeInclude(const std::string& path, const Include& include, const std::set<std::string>& projectFiles) {
    const std::string folder = FolderOf(path);
    const bool fromTool = IsToolPath(path);
    if (include.open == 0) return {{}, {"not a quoted or angle name: name the header itself, so that its layer shows"}};
    if (NormalisePath(include.name) == GeneratedVersionHeader) {
        if (fromTool) return {};
        return {{}, {PluginNeverIncludesTool}};
    }
    Judgement judgement{ResolveInclude(folder, include, projectFiles), {}};
    if (!judgement.target) {
        if (fromTool && include.open == '"')
            judgement.whys.push_back("names no file of the project: name the project's files from its root "
                                     "(tools/probe/...), a library's header in <...>");
        return judgement;
    }
    // The tool names its includes from the root; the plug-in also names its own folder's files bare
    const std::string& target = *judgement.target;
    const std::string targetFolder = FolderOf(target);
    const bool bare = targetFolder == folder && include.name == NameOf(target);
    if (include.name != target && (fromTool || !bare)) {
        const std::string who = fromTool ? "the tool" : "out of its own folder, the plug-in";
        judgement.whys.push_back("a relative name: " + who + " names the project's files from its root; write \"" +
                                 target + "\"");
    }
    if (targetFolder != folder)
        if (std::optional<std::string> why = JudgeLayers(folder, targetFolder)) judgement.whys.push_back(*why);
    return judgement;
}

}  // namespace

bool IsLayeredSource(const std::string& path) {
    const bool underRoots = path.rfind("plugin/", 0) == 0 || path.rfind("sampling/", 0) == 0 ||
                            path.rfind("tables/", 0) == 0 || IsToolPath(path);
    const std::string name = NameOf(path);
    const std::string extension = name.substr(std::min(name.rfind('.'), name.size()));
    return underRoots && (extension == ".h" || extension == ".hpp" || extension == ".cpp" || extension == ".cc");
}

std::vector<std::string> LayerFolders() {
    std::vector<std::string> folders = PluginLayers;
    for (const ToolLayer& layer : ToolLayers) folders.push_back(layer.folder);
    return folders;
}

std::vector<std::string> FindLayerFaults(const std::vector<SourceFile>& files,
                                         const std::set<std::string>& projectFiles) {
    std::vector<std::string> faults;
    for (const SourceFile& file : files) {
        // A file of a folder in no layer is said once; its includes are still judged where they can be
        if (!FindLayer(FolderOf(file.path))) faults.push_back(file.path + ":1: " + NoLayer(FolderOf(file.path)));
        for (const Include& include : ReadIncludes(file.text)) {
            Judgement judgement = JudgeInclude(file.path, include, projectFiles);
            std::string named = include.written;
            if (judgement.target && *judgement.target != include.name) named += " (" + *judgement.target + ")";
            for (const std::string& why : judgement.whys)
                faults.push_back(file.path + ":" + std::to_string(include.line) + ": includes " + named + ": " + why);
        }
    }
    return faults;
}

}  // namespace layers
