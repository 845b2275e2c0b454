// TraceFloor.cpp - the floor under `trace`'s tracing phase: a bare loop that
// calls the plug-in with the rays `trace` passes (the same incident ray, the
// same seeds) on the same number of threads, and does nothing else.
//
//     trace-floor TABLES ANGLE RAYS THREADS
//
// Prints the seconds from the first call to the end of the last, as `trace`
// measures its own tracing phase, so that bench/targets.py can compare them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "plugin/ScatterData.h"
#include "tools/probe/system/PluginLoader.h"
#include "tools/probe/trace/Trace.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: trace-floor TABLES ANGLE RAYS THREADS\n");
        return 2;
    }
    probe::TraceOptions o;
    o.tables = argv[1];
    o.incidenceDeg = std::atof(argv[2]);
    o.rays = std::atoll(argv[3]);
    o.threads = std::atoi(argv[4]);
    probe::Plugin plugin;
    std::string error;
    if (!probe::LoadPlugin(probe::ExecutableDirectory() + "/" + probe::PluginFileName, &plugin, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::array<double, 3> k = probe::IncidentRay(o);
    std::vector<double> sums(static_cast<std::size_t>(o.threads) * 8, 0.0);
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < o.threads; ++t)
        threads.emplace_back([&, t] {
            double data[mvt::ScatterDataElements] = {0};
            std::memcpy(reinterpret_cast<char*>(data + mvt::BaseDirectory), o.tables.c_str(), o.tables.size() + 1);
            std::int64_t first = o.rays * t / o.threads, last = o.rays * (t + 1) / o.threads;
            double sum = 0.0;
            for (std::int64_t i = first; i < last; ++i) {
                data[mvt::RayL] = k[0], data[mvt::RayM] = k[1], data[mvt::RayN] = k[2];
                data[mvt::NormalX] = 0.0, data[mvt::NormalY] = 0.0, data[mvt::NormalZ] = 1.0;
                data[mvt::Seed] = probe::RaySeed(o.seed, i);
                data[mvt::Parameter1] = 1.0;
                if (plugin.scatter(data) == 0) sum += data[mvt::RayL];
            }
            sums[static_cast<std::size_t>(t) * 8] = sum;  // kept, so that no call is left out
        });
    for (std::thread& t : threads) t.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double total = 0.0;
    for (double s : sums) total += s;
    std::printf("{\"seconds\": %.9f, \"checksum\": %.17g}\n", seconds, total);
    probe::UnloadPlugin(&plugin);
    return 0;
}
