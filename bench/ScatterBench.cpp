// Benchmarks of the scatter call, loaded by path as the host loads it.
//
//   scatter-bench [--benchmark_filter=...]
//
// Tables are written in the build tree on start (bench-work/) and removed at the end. Cases: calls at
// normal incidence, at 2.5 degrees (the two neighbouring bins alternating at
// random), over a sweep of angles, refused calls, the one-time load, calls
// from many threads, and a floor: the same draws, maths and table reads
// without the plug-in's bookkeeping.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <thread>

#include "BenchRays.h"
#include "tests/support/ScatterEvent.h"
#include "tests/support/Folders.h"
#include "tests/support/TableFixture.h"
#include "sampling/Random.h"
#include "tables/BinStore.h"
#include "tables/ModelFacts.h"
#include "tools/probe/system/PluginLoader.h"

namespace fs = std::filesystem;

// The tables, written once per run in the build tree and removed at its end.
static fs::path TablesDirectory() {
    static ScratchFolder scratch("scatter-bench");
    static fs::path dir = [] {
        fs::path d = scratch.path / "tables";
        fixture::WriteTableSet(d, fixture::SkewedBin);
        return d;
    }();
    return dir;
}

static probe::Plugin& Module() {
    static probe::Plugin plugin = [] {
        probe::Plugin p;
        std::string error;
        if (!probe::LoadPlugin(probe::ExecutableDirectory() + "/" + probe::PluginFileName, &p, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(1);
        }
        return p;
    }();
    return plugin;
}

// Call the module once per iteration, cycling through `rays`, with a fresh seed each time.
static void RunCalls(benchmark::State& state, const std::vector<Ray>& rays, double normalZ = 1.0) {
    fixture::ScatterEvent event(TablesDirectory().string(), 0.0, 0.0, 1.0);
    event.SetNormal(0.0, 0.0, normalZ);
    probe::ScatterFunction scatter = Module().scatter;
    std::size_t i = 0;
    double seed = 12345.0 + state.thread_index() * 1e6;
    int served = 0;
    for (auto _ : state) {
        SetNextCall(event.data, rays, &i, &seed);
        served += scatter(event.data) == 0;
        benchmark::DoNotOptimize(event.data);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["served"] = benchmark::Counter(served, benchmark::Counter::kAvgIterations);
}

static void BM_CallNormalIncidence(benchmark::State& state) { RunCalls(state, {RayAt(0.0)}); }
static void BM_CallAlternatingBins(benchmark::State& state) { RunCalls(state, {RayAt(2.5)}); }
// Exactly 5 degrees: one bin only, with the trigonometry of an oblique ray
static void BM_CallFixedBin(benchmark::State& state) {
    Ray ray = RayAt(5.0);
    while (std::acos(ray.n) * mvt::DegreesPerRadian < 5.0) ray.n = std::nextafter(ray.n, 0.0);
    RunCalls(state, {ray});
}
static void BM_CallSweep(benchmark::State& state) { RunCalls(state, SweepRays()); }
static void BM_RefusedAngle(benchmark::State& state) { RunCalls(state, {RayAt(25.0)}); }
static void BM_RefusedNormal(benchmark::State& state) { RunCalls(state, {RayAt(5.0)}, 0.5); }
static void BM_CallThreads(benchmark::State& state) { RunCalls(state, SweepRays()); }

// The one-time load: five files, each read straight into its bin.
static void BM_LoadBinStore(benchmark::State& state) {
    auto store = std::make_unique<mvt::BinStore>();
    char base[mvt::BaseDirectoryBytes] = {0};
    std::string dir = TablesDirectory().string();
    std::memcpy(base, dir.c_str(), dir.size());
    for (auto _ : state) {
        if (!mvt::LoadBinStore(store.get(), base)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(store->bin[4].block[1].conditional[0]);
    }
    state.SetBytesProcessed(state.iterations() * mvt::BinCount * mvt::BinFileBytes);
}

// The floor: a call's arithmetic, as its formulas state it (the draws, the
// trigonometry and square roots, the divisions, the table reads of two
// marginal and four conditional entries with their interpolation), and none
// of the plug-in's checks, conversions, loops or bookkeeping.
//
// With `chained`, each iteration's seed waits on the previous result (adding
// nothing to it), so that iterations cannot overlap in the processor: the
// floor's latency, which is what a whole call, too long to overlap with the
// next, is bound by.
static void RunFloor(benchmark::State& state, const std::vector<Ray>& rays, bool chained = false) {
    auto store = std::make_unique<mvt::BinStore>();
    char base[mvt::BaseDirectoryBytes] = {0};
    std::string dir = TablesDirectory().string();
    std::memcpy(base, dir.c_str(), dir.size());
    mvt::LoadBinStore(store.get(), base);
    std::uint32_t seed = 12345;
    std::size_t i = 0;
    for (auto _ : state) {
        const Ray& ray = rays[i];
        i = i + 1 == rays.size() ? 0 : i + 1;
        mvt::RandomState random = {seed};
        seed += 2654435761u;
        double theta = std::acos(ray.n) * mvt::DegreesPerRadian;
        // At normal incidence the azimuth is 0 and takes no trigonometry
        double c = 1.0, s = 0.0;
        if (ray.l != 0.0 || ray.m != 0.0) {
            double phi = mvt::RadiansFromDegrees(std::atan2(ray.m, ray.l) * mvt::DegreesPerRadian);
            c = std::cos(phi), s = std::sin(phi);
        }
        double band = static_cast<int>(theta / 5.0);
        double t = 5.0 * band;
        int bin = static_cast<int>(band) + (mvt::UpperOddsPerDegree * (theta - t) > mvt::UniformDraw(&random));
        double p = 100.0 * mvt::UniformDraw(&random), q = 100.0 * mvt::UniformDraw(&random);
        const mvt::TableBlock& block = store->bin[bin].block[mvt::NextRandom(&random) >> 14];
        int iq = static_cast<int>(q), ip = static_cast<int>(p);
        double fq = q - iq, fp = p - ip;
        double r = (1 - fq) * block.marginal[iq] + fq * block.marginal[iq + (iq < 100)];
        int row = static_cast<int>(r);
        double fr = r - row;
        const double* r0 = block.conditional + row * mvt::Levels + ip;
        const double* r1 = r0 + (row < 127 ? mvt::Levels : 0);
        double w = (1 - fr) * ((1 - fp) * r0[0] + fp * r0[ip < 100]) + fr * ((1 - fp) * r1[0] + fp * r1[ip < 100]);
        double alpha = mvt::SampledAlphaFromCoordinate(r), beta = mvt::SampledBetaFromCoordinate(w);
        double rho = std::sqrt(ray.l * ray.l + ray.m * ray.m);
        double gamma = std::sqrt(1.0 - (alpha * alpha + beta * beta));
        double out[3] = {beta * c * ray.n + alpha * s + gamma * ray.l, beta * s * ray.n - alpha * c + gamma * ray.m,
                         gamma * ray.n - beta * rho};
        benchmark::DoNotOptimize(out);
        if (chained) seed += out[2] > 2.0;
    }
    state.SetItemsProcessed(state.iterations());
}

static void BM_Floor(benchmark::State& state) { RunFloor(state, {RayAt(state.range(0) / 10.0)}); }
static void BM_FloorSweep(benchmark::State& state) { RunFloor(state, SweepRays()); }
static void BM_FloorChained(benchmark::State& state) { RunFloor(state, {RayAt(state.range(0) / 10.0)}, true); }

// The trigonometry alone, as a call chains it: acos of n, atan2 of the
// direction, then cos and sin of the azimuth computed through degrees; at
// normal incidence (l = m = 0) acos alone.
static void BM_Trigonometry(benchmark::State& state) {
    Ray ray = RayAt(state.range(0) / 10.0);
    volatile double vl = ray.l, vm = ray.m, vn = ray.n;
    for (auto _ : state) {
        double theta = std::acos(vn) * mvt::DegreesPerRadian;
        double c = 1.0, s = 0.0;
        if (vl != 0.0 || vm != 0.0) {
            double phi = mvt::RadiansFromDegrees(std::atan2(vm, vl) * mvt::DegreesPerRadian);
            c = std::cos(phi), s = std::sin(phi);
        }
        benchmark::DoNotOptimize(theta);
        benchmark::DoNotOptimize(c);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_CallNormalIncidence);
BENCHMARK(BM_CallAlternatingBins);
BENCHMARK(BM_CallFixedBin);
BENCHMARK(BM_CallSweep);
BENCHMARK(BM_RefusedAngle);
BENCHMARK(BM_RefusedNormal);
BENCHMARK(BM_Floor)->Arg(0)->Arg(25)->Arg(50);
BENCHMARK(BM_FloorSweep);
BENCHMARK(BM_FloorChained)->Arg(0)->Arg(25);
BENCHMARK(BM_Trigonometry)->Arg(0)->Arg(25);
BENCHMARK(BM_LoadBinStore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallThreads)->ThreadRange(1, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))->UseRealTime();

BENCHMARK_MAIN();
