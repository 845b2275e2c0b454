/*
 * Holds what several traces share and fills it in as it is asked for. Both constructors end in
 * ReadSources, so the bins and any source densities are in place before a caller can ask for a
 * figure. The per-bin moments and distances each sit behind a once flag and are not changed
 * afterwards, which lets them be returned by reference to many threads. Distance draws on
 * SourceMoments and Implied, while the shares below thresholds and the plug-in each have a mutex
 * of their own.
 */
#include "tools/probe/trace/TraceInputs.h"

#include <filesystem>
#include <future>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "tools/probe/system/PluginLoader.h"
#include "tools/probe/system/Utf8Path.h"
#include "tools/probe/tableset/Check.h"
#include "tools/probe/tableset/DensityCsv.h"

namespace probe {

TraceInputs::TraceInputs(const std::string& plugin, const std::string& tables) : plugin_(plugin), tables_(tables), loaded_(std::make_unique<Plugin>()) {
    // Check the set first, so that a bad one is named before anything is traced
    RequireSoundSet(PathFromUtf8(tables), &bins_);
    ReadSources();
}

TraceInputs::TraceInputs(const std::string& plugin, const std::string& tables,
                         const std::array<BinFile, BinCount>& checked)
    : plugin_(plugin), tables_(tables), bins_(checked), loaded_(std::make_unique<Plugin>()) {
    ReadSources();
}

// Defined here, where Plugin is a complete type, because the unique_ptr member could not be
// destroyed in the header. References from LoadedPlugin must not be used after this.
TraceInputs::~TraceInputs() { UnloadPlugin(loaded_.get()); }

void TraceInputs::ReadSources() {
    fs::path base = PathFromUtf8(tables_);
    haveSources_ = HasSourceDensities(base);
    if (!haveSources_) return;
    // One thread per file; the first faulty file in bin order is the one named
    std::array<std::future<Density>, BinCount> read;
    for (int k = 0; k < BinCount; ++k)
        read[k] = std::async(std::launch::async, [base, k] { return ReadDensityCsv(SourceDensityPath(base, k).string()); });
    // Each future is waited for even after a fault, and the fault is rethrown only once no reader
    // is left running.
    std::exception_ptr fault;
    for (int k = 0; k < BinCount; ++k) try {
            sources_[k] = read[k].get();
        } catch (...) {
            if (!fault) fault = std::current_exception();
        }
    if (fault) std::rethrow_exception(fault);
}

// The calling thread takes block 0 and a second thread block 1. The join must come before
// MixMoments, since it is what makes `second` complete; the two blocks then weigh half each.
const Moments& TraceInputs::Implied(int index) {
    // ImpliedMoments, its two blocks side by side
    std::call_once(impliedOnce_[index], [&] {
        Moments second;
        std::thread block1([&] { second = ImpliedBlockMoments(bins_[index], 1); });
        Moments first = ImpliedBlockMoments(bins_[index], 0);
        block1.join();
        implied_[index] = MixMoments(first, second, 0.5);
    });
    return implied_[index];
}

// The fault is kept instead of leaving the lambda: an exception that escapes call_once leaves the
// flag unset, so each later call would compute the moments again only to fail. Other exception
// types do escape, and the next call tries again.
const Moments& TraceInputs::SourceMoments(int index) {
    std::call_once(sourceOnce_[index], [&] {
        try {
            sourceMoments_[index] = DensityMoments(sources_[index]);
        } catch (const std::invalid_argument&) {
            sourceFault_[index] = std::current_exception();
        }
    });
    if (sourceFault_[index]) std::rethrow_exception(sourceFault_[index]);
    return sourceMoments_[index];
}

// The nested calls use other once flags than this one, so they cannot wait on themselves.
// SourceMoments comes first, so a density with no mass ends the work early, and its fault is kept
// here as well.
const SourceDistance& TraceInputs::Distance(int index) {
    std::call_once(distanceOnce_[index], [&] {
        try {
            const Moments& source = SourceMoments(index);
            double moved = PowerMovedFromSource(bins_[index], sources_[index]);
            distance_[index] = DistanceFromSource(Implied(index), source, moved);
        } catch (const std::invalid_argument&) {
            distanceFault_[index] = std::current_exception();
        }
    });
    if (distanceFault_[index]) std::rethrow_exception(distanceFault_[index]);
    return distance_[index];
}

// The result is a copy because push_back may move the stored entries. Thresholds match only when
// they are equal value for value.
std::vector<double> TraceInputs::ImpliedBelow(int index, int axis, const std::vector<double>& thresholds) {
    auto find = [&]() -> const SharesBelow* {
        for (const SharesBelow& s : sharesBelow_)
            if (s.index == index && s.axis == axis && s.thresholds == thresholds) return &s;
        return nullptr;
    };
    {
        std::lock_guard<std::mutex> lock(sharesMutex_);
        if (const SharesBelow* known = find()) return known->shares;
    }
    // Computed outside the lock, so that other bins and axes are computed beside it
    std::vector<double> shares = ImpliedSharesBelow(bins_[index], axis, thresholds);
    // Another thread may have stored the same shares in the meantime, so the search is repeated
    // under the lock and no entry is added twice.
    std::lock_guard<std::mutex> lock(sharesMutex_);
    if (!find()) sharesBelow_.push_back({index, axis, thresholds, shares});
    return shares;
}

// A non-null `scatter` is the sign that the module is loaded. The lock is held through the load,
// so threads that arrive together wait for one load instead of each starting their own.
const Plugin& TraceInputs::LoadedPlugin() {
    std::lock_guard<std::mutex> lock(pluginMutex_);
    if (loaded_->scatter != nullptr) return *loaded_;
    // The plug-in by its absolute path: a relative one means the working
    // directory, never the loader's search path
    std::string error;
    std::error_code ignored;
    // With an error code, absolute does not throw for a filesystem error; it returns an empty
    // path, and the path is then used as it was given.
    fs::path module = fs::absolute(PathFromUtf8(plugin_), ignored);
    if (!LoadPlugin(module.empty() ? plugin_ : module.string(), loaded_.get(), &error)) throw std::runtime_error(error);
    return *loaded_;
}

}  // namespace probe
