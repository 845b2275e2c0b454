// Benchmarks of making table sets: importing 14 measured files of 80 000
// points each (target: at most 2 s on one core) and the ABg set, written
// whole (target: at most 0.5 s). The files are written once, to a folder in
// the build tree (ScratchFolder.h) that is removed at the end.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <sstream>

#include "tests/support/MeasuredFixture.h"
#include "tests/support/Folders.h"
#include "tools/probe/sources/models/AbgSource.h"
#include "tools/probe/sources/measured/MeasuredImport.h"
#include "tools/probe/tableset/TableSetWriter.h"

namespace fs = std::filesystem;

namespace {

// Fourteen incidence angles from 0 to 20 deg, 283 x 283 points each
const std::vector<std::string>& MeasuredFiles(const fs::path& dir) {
    static std::vector<std::string> files = [&] {
        std::vector<std::string> made;
        fs::create_directories(dir);
        for (int i = 0; i < 14; ++i) {
            double theta = 20.0 * i / 13.0;
            fixture::GaussLobe lobe{0.002, -0.001, 0.002, 0.0015};
            fs::path p = dir / ("theta-" + std::to_string(i) + ".txt");
            fixture::WriteGonioText(p, theta, 0.0, fixture::LobeSamples(lobe, theta, 0.0, false, 0.038 / 282, 0.019),
                                    true);
            made.push_back(p.string());
        }
        return made;
    }();
    return files;
}

fs::path ScratchDirectory() {
    static ScratchFolder scratch("sources-bench");
    return scratch.path;
}

void ImportFourteenMeasuredFiles(benchmark::State& state) {
    probe::MeasuredOptions options;
    options.files = MeasuredFiles(ScratchDirectory() / "measured");
    for (auto _ : state) benchmark::DoNotOptimize(probe::MakeMeasuredSet(options));
}
BENCHMARK(ImportFourteenMeasuredFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

// The share of the import that reading and checking the files takes
void ReadFourteenMeasuredFiles(benchmark::State& state) {
    const std::vector<std::string>& files = MeasuredFiles(ScratchDirectory() / "measured");
    for (auto _ : state)
        for (const std::string& f : files) benchmark::DoNotOptimize(probe::ReadMeasuredFile(f, probe::ParseOptions()));
}
BENCHMARK(ReadFourteenMeasuredFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

void MakeAndWriteTheAbgSet(benchmark::State& state) {
    probe::AbgModel model{1e-4, 1e-6, 2.0};
    for (auto _ : state) {
        std::ostringstream table;
        probe::WriteMadeSet(ScratchDirectory() / "abg", probe::MakeAbgSet(model), table);
    }
}
BENCHMARK(MakeAndWriteTheAbgSet)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
