// TraceInputs.h - what every trace of one command reads once.
//
// A command that traces (trace, report, demo) checks the table set as
// `check` checks it and reads its five bin files and its source densities
// once, loads the plug-in once, and computes once per bin what does not
// depend on the incidence angle: the moments its tables imply and those of
// its source density. Each trace then takes what it needs from here; only
// what depends on the angle (the cells sized from the lobe there) is
// computed per trace, on the trace's own threads.
//
// The five source densities are read side by side when the inputs are made,
// so that a faulty one is named before anything is traced, whatever the
// angle. The per-bin figures are computed the first time a trace asks for
// them, so that a command pays for the bins it uses and never twice; they may
// be asked for from several threads at once. The plug-in is loaded when the first trace starts, after
// the set is known to be sound, as a lone trace has always done it.
#pragma once

#include <array>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/probe/bins/BinTables.h"
#include "tools/probe/trace/ImpliedDistribution.h"

namespace probe {

// The loaded module (tools/probe/system/PluginLoader.h), kept out of this header so that
// the platform's loader headers and their macros stay in the files that load.
struct Plugin;

class TraceInputs {
public:
    // Check and read the set at `tables`; throws std::runtime_error naming
    // the set and its first faults, or a faulty file.
    TraceInputs(const std::string& plugin, const std::string& tables);
    // The same with bin files already read and checked (as the report's check section does).
    TraceInputs(const std::string& plugin, const std::string& tables, const std::array<BinFile, BinCount>& checked);
    ~TraceInputs();
    TraceInputs(const TraceInputs&) = delete;
    TraceInputs& operator=(const TraceInputs&) = delete;

    const std::string& PluginPath() const { return plugin_; }
    const std::string& Tables() const { return tables_; }
    const BinFile& Bin(int index) const { return bins_[index]; }
    // Whether the set keeps its five source densities, and bin `index`'s.
    bool HaveSources() const { return haveSources_; }
    const Density& Source(int index) const { return sources_[index]; }

    // The moments bin `index`'s tables imply (ImpliedMoments), computed once.
    const Moments& Implied(int index);
    // The moments of bin `index`'s source density (DensityMoments), computed
    // once; rethrows its std::invalid_argument for a density with no mass.
    const Moments& SourceMoments(int index);
    // How far bin `index`'s tables lie from its source density
    // (DistanceFromSource), computed once; needs HaveSources().
    const SourceDistance& Distance(int index);
    // The shares of bin `index`'s offsets below `thresholds` on `axis` (ImpliedSharesBelow), computed once
    // for each bin, axis and thresholds: a page's two traces at one angle, or at two angles that mix the
    // same bins, share them.
    std::vector<double> ImpliedBelow(int index, int axis, const std::vector<double>& thresholds);
    // The plug-in, loaded on the first call; throws std::runtime_error where it cannot be.
    const Plugin& LoadedPlugin();

private:
    void ReadSources();

    std::string plugin_, tables_;
    std::array<BinFile, BinCount> bins_;
    bool haveSources_ = false;
    std::array<Density, BinCount> sources_;
    std::array<std::once_flag, BinCount> impliedOnce_;
    std::array<Moments, BinCount> implied_;
    std::array<std::once_flag, BinCount> sourceOnce_;
    std::array<Moments, BinCount> sourceMoments_;
    std::array<std::exception_ptr, BinCount> sourceFault_;
    std::array<std::once_flag, BinCount> distanceOnce_;
    std::array<SourceDistance, BinCount> distance_;
    std::array<std::exception_ptr, BinCount> distanceFault_;
    struct SharesBelow {
        int index, axis;
        std::vector<double> thresholds, shares;
    };
    std::mutex sharesMutex_;
    std::vector<SharesBelow> sharesBelow_;
    std::mutex pluginMutex_;
    std::unique_ptr<Plugin> loaded_;
};

}  // namespace probe
