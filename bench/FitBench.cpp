// Benchmarks of scatter-probe fit: an ABg model fitted to 14 measured files
// of 80 000 points each, with noise weights and the jackknife over the 14
// measurements, as `fit --measured ... --model abg` does it (target: at most
// 2 s, wall time, every hardware thread). The files are written once, to a
// folder in the build tree (ScratchFolder.h) that is removed at the end.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "tests/support/Folders.h"
#include "tools/probe/sources/fit/FitRecord.h"
#include "tools/probe/sources/measured/MeasuredImport.h"

namespace fs = std::filesystem;

namespace {

constexpr double Degree = 3.14159265358979323846 / 180.0;

// Fourteen incidence angles from 0 to 40 deg, each on the grid of a
// goniophotometer's scan: 283 scattered polar angles from 0.15 to 84.85 deg
// by 283 azimuths, the BSDF of A / (B + x^g) with log-normal noise of 0.05
// decades and a normal floor of 1e-4 per sr, as an instrument's noise.
void WriteAbgFile(const fs::path& path, double thetaDeg, std::mt19937_64& random) {
    std::normal_distribution<double> normal;
    std::ofstream out(path);
    const int side = 283;
    out << "#sample_name \"benchmark lobe\"\n#format: theta phi BSDF\n#intheta " << thetaDeg
        << "\n#inphi 0\n#datapoints_in_file: " << side * side << "\n";
    double kx = -std::sin(thetaDeg * Degree);
    char line[160];
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) {
            double thetaS = 0.15 + 84.7 * i / (side - 1), phiS = 360.0 * j / side;
            double dx = std::sin(thetaS * Degree) * std::cos(phiS * Degree), dy = std::sin(thetaS * Degree) * std::sin(phiS * Degree);
            double x = std::hypot(dx - kx, dy);
            double y = 2e-3 / (1e-4 + std::pow(x, 1.8)) * std::pow(10.0, 0.05 * normal(random)) + 1e-4 * normal(random);
            std::snprintf(line, sizeof line, "%.12f\t%.12f %.10e\n", thetaS, phiS, y);
            out << line;
        }
}

const std::vector<std::string>& FitFiles() {
    static ScratchFolder scratch("fit-bench");
    static std::vector<std::string> files = [&] {
        std::vector<std::string> made;
        std::mt19937_64 random(14);
        for (int i = 0; i < 14; ++i) {
            fs::path p = scratch.path / ("theta-" + std::to_string(i) + ".txt");
            WriteAbgFile(p, 40.0 * i / 13.0, random);
            made.push_back(p.string());
        }
        return made;
    }();
    return files;
}

probe::FitSettings Settings() {
    probe::FitSettings settings;
    settings.kind = probe::FitModelKind::Abg;
    settings.threads = static_cast<int>(std::max(1u, std::min(64u, std::thread::hardware_concurrency())));
    return settings;
}

// What `fit` does: read the files, gather the points, fit with noise weights and the jackknife (not the summary)
void FitFourteenMeasuredFiles(benchmark::State& state) {
    const std::vector<std::string>& paths = FitFiles();
    for (auto _ : state) {
        std::vector<probe::MeasuredFile> files = probe::ReadFilesToFit(paths, probe::ParseOptions(), Settings().threads);
        probe::FitData data = probe::GatherFitPoints(files, probe::Side::Reflection, 0.0);
        benchmark::DoNotOptimize(probe::FitModel(data, Settings()));
    }
}
BENCHMARK(FitFourteenMeasuredFiles)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The fit alone, on points gathered once
void FitGatheredPoints(benchmark::State& state) {
    std::vector<probe::MeasuredFile> files;
    for (const std::string& f : FitFiles()) files.push_back(probe::ReadMeasuredFile(f, probe::ParseOptions()));
    probe::FitData data = probe::GatherFitPoints(files, probe::Side::Reflection, 0.0);
    for (auto _ : state) benchmark::DoNotOptimize(probe::FitModel(data, Settings()));
    state.counters["points"] = static_cast<double>(data.points.size());
}
BENCHMARK(FitGatheredPoints)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
