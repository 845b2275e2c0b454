// TraceOptions.h - the options of an in-process trace through the real
// module, as the tests give them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "tools/probe/system/PluginLoader.h"
#include "tools/probe/trace/Trace.h"

namespace fixture {

// The module built beside the test program.
inline std::string PluginPath() {
    return (std::filesystem::path(probe::ExecutableDirectory()) / probe::PluginFileName).string();
}

// A trace of `rays` rays at `angle` degrees and `azimuth` through the set in
// `tables`: four threads, one fixed seed.
inline probe::TraceOptions TraceOptionsFor(const std::filesystem::path& tables, double angle, std::int64_t rays,
                                           double azimuth = 0.0) {
    probe::TraceOptions o;
    o.plugin = PluginPath();
    o.tables = tables.string();
    o.incidenceDeg = angle;
    o.azimuthDeg = azimuth;
    o.rays = rays;
    o.threads = 4;
    o.seed = 20261220;
    return o;
}

}  // namespace fixture
