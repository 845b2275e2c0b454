// module-timing: the cost of one scatter call through a module loaded by
// path, less that of a null plug-in loaded the same way.
//
//   module-timing [REPETITIONS]
//
// A plain program, so that the same source times the native module and,
// built with MinGW-w64 and run under Wine, the DLL. It loads the module and
// null-plugin from beside itself, writes the fixture tables in the build
// tree (bench-work/, removed at the end), and times 200 000 calls per case
// and repetition at 0 degrees, 2.5 degrees and over a 0 to 20 degree sweep
// in steps of 0.1 degree (azimuth 30 degrees, a fresh seed per call), the
// module and the null plug-in interleaved. Each figure is the fastest
// repetition. Prints one JSON object: nanoseconds per call for the module,
// the null plug-in and their difference, per case. Run it pinned to one core.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchRays.h"
#include "tests/support/ScatterEvent.h"
#include "tests/support/Folders.h"
#include "tests/support/TableFixture.h"
#include "tools/probe/system/PluginLoader.h"

namespace fs = std::filesystem;

// Calls per case and repetition.
constexpr int CallsPerRun = 200000;

// Nanoseconds per call of `scatter` over CallsPerRun calls cycling through `rays`.
static double TimeCalls(probe::ScatterFunction scatter, const std::string& base, const std::vector<Ray>& rays,
                        int* served) {
    fixture::ScatterEvent event(base, 0.0, 0.0, 1.0);
    double seed = 12345.0;
    std::size_t i = 0;
    int ok = 0;
    auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < CallsPerRun; ++k) {
        SetNextCall(event.data, rays, &i, &seed);
        ok += scatter(event.data) == 0;
    }
    auto end = std::chrono::steady_clock::now();
    *served = ok;
    return std::chrono::duration<double, std::nano>(end - start).count() / CallsPerRun;
}

static bool Load(const std::string& file, probe::Plugin* plugin) {
    std::string error;
    if (probe::LoadPlugin(probe::ExecutableDirectory() + "/" + file, plugin, &error)) return true;
    std::fprintf(stderr, "module-timing: %s\n", error.c_str());
    return false;
}

int main(int argc, char** argv) {
    int repetitions = argc > 1 ? std::atoi(argv[1]) : 10;
    if (repetitions < 1 || repetitions > 1000) {
        std::fprintf(stderr, "usage: module-timing [REPETITIONS 1..1000]\n");
        return 2;
    }
#ifdef _WIN32
    const char* nullFile = "null-plugin.dll";
#else
    const char* nullFile = "null-plugin.so";
#endif
    probe::Plugin module, null;
    if (!Load(probe::PluginFileName, &module) || !Load(nullFile, &null)) return 1;
    ScratchFolder scratch("module-timing");
    std::string base = (scratch.path / "tables").string();
    fixture::WriteTableSet(base, fixture::SkewedBin);

    std::vector<Ray> sweep = SweepRays();
    struct Case {
        const char* name;
        std::vector<Ray> rays;
        double module = 1e300, null = 1e300;
        int served = 0;
    } cases[] = {{"0", {RayAt(0.0)}}, {"2.5", {RayAt(2.5)}}, {"sweep", sweep}};

    // Load the tables, then interleave the module and the null plug-in
    int ignored;
    TimeCalls(module.scatter, base, {RayAt(0.0)}, &ignored);
    for (int r = 0; r < repetitions; ++r) {
        for (Case& c : cases) {
            c.module = std::fmin(c.module, TimeCalls(module.scatter, base, c.rays, &c.served));
            c.null = std::fmin(c.null, TimeCalls(null.scatter, base, c.rays, &ignored));
        }
    }
    std::printf("{\"calls_per_run\": %d, \"repetitions\": %d, \"cases\": {", CallsPerRun, repetitions);
    for (const Case& c : cases) {
        std::printf("%s\"%s\": {\"module_ns\": %.2f, \"null_ns\": %.2f, \"cost_ns\": %.2f, \"served\": %d}",
                    &c == cases ? "" : ", ", c.name, c.module, c.null, c.module - c.null, c.served);
    }
    std::printf("}}\n");
    probe::UnloadPlugin(&module);
    probe::UnloadPlugin(&null);
    return 0;
}
