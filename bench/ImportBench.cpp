// import-bench: the import of 14 measured files by scatter-probe tables, its
// wall time and peak memory.
//
//   import-bench POINTS THREADS [REPETITIONS]
//
// Writes 14 goniophotometer files of about POINTS points each (incidence
// 0 to 20 deg, a Gaussian lobe sampled on a square lattice of offsets within
// +-0.019) into a folder in the build tree (bench-work/, removed at the end);
// writing them is not timed. Then, REPETITIONS times (default 3), runs
// `scatter-probe tables --measured FOLDER --threads THREADS --out SET` as a
// child process and takes its wall time and its peak resident memory
// (ru_maxrss from wait4). Prints one JSON object: the points per file, the
// threads, the fastest run's seconds and the largest peak in megabytes (MB,
// 1e6 bytes).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/Folders.h"
#include "tests/support/MeasuredFixture.h"
#include "tools/probe/system/PluginLoader.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr int Files = 14;
constexpr double Reach = 0.019;

// The 14 files, each on a lattice of about `points` points.
void WriteFiles(const fs::path& dir, long points) {
    int side = std::max(3, static_cast<int>(std::lround(std::sqrt(static_cast<double>(points)))));
    double spacing = 2.0 * Reach / (side - 1);
    for (int i = 0; i < Files; ++i) {
        double theta = 20.0 * i / (Files - 1);
        fixture::GaussLobe lobe{0.002, -0.001, 0.002, 0.0015};
        fixture::WriteGonioText(dir / ("theta-" + std::to_string(i) + ".txt"), theta, 0.0,
                                fixture::LobeSamples(lobe, theta, 0.0, false, spacing, Reach), true);
    }
}

struct Run {
    double seconds, peakMb;
    int status;
};

// Run `argv` as a child: its wall time, peak resident memory and exit status.
Run RunChild(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    // Its output is not wanted: the set is written, and what it says is the same each time
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int spawned = posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) return {0.0, 0.0, -1};
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // ru_maxrss is in kilobytes (1024 bytes) on Linux
    return {seconds, usage.ru_maxrss * 1024.0 / 1e6, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: import-bench POINTS THREADS [REPETITIONS]\n");
        return 2;
    }
    long points = std::atol(argv[1]);
    std::string threads = argv[2];
    int repetitions = argc > 3 ? std::atoi(argv[3]) : 3;
    ScratchFolder scratch("import-bench");
    fs::path files = scratch.path / "measured";
    fs::create_directories(files);
    WriteFiles(files, points);
    std::string probe = probe::ExecutableDirectory() + "/scatter-probe";
    double fastest = 1e300, peak = 0.0;
    for (int r = 0; r < repetitions; ++r) {
        Run run = RunChild({probe, "tables", "--measured", files.string(), "--threads", threads, "--out",
                            (scratch.path / "set").string()});
        if (run.status != 0) {
            std::fprintf(stderr, "import-bench: scatter-probe tables exited %d\n", run.status);
            return 1;
        }
        fastest = std::min(fastest, run.seconds), peak = std::max(peak, run.peakMb);
    }
    std::printf("{\"points_per_file\": %ld, \"files\": %d, \"threads\": %s, \"seconds\": %.3f, \"peak_mb\": %.1f}\n",
                points, Files, threads.c_str(), fastest, peak);
    return 0;
}
