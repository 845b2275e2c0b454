#include "tools/probe/trace/Trace.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "tools/probe/system/Interrupts.h"
#include "tools/probe/trace/TraceResults.h"
#include "tools/probe/system/Utf8Path.h"
#include "tools/PluginLoader.h"

namespace probe {

constexpr double Pi = 3.141592653589793;
// The plug-in serves only normals whose z component reaches this magnitude.
constexpr double MinNormalZ = 0.9999999;
// Rays handed to a thread at a time: large enough that sharing out costs
// nothing, small enough that Ctrl-C and progress answer at once.
constexpr std::int64_t ChunkRays = 4096;
// The host's data array: 300 doubles, the base directory's bytes from index 250.
constexpr int DataDoubles = 300;
constexpr int BaseDirectoryIndex = 250;

bool TraceReport::AnyMarked() const {
    for (const Figure& f : figures)
        if (f.marked) return true;
    return false;
}

std::string FindOptionProblem(const TraceOptions& o) {
    if (o.rays < 1) return "--rays must be a whole number of rays, 1 or more";
    if (o.threads < 1 || o.threads > MaxThreads) return "--threads must be a whole number from 1 to 1024";
    if (!std::isfinite(o.incidenceDeg)) return "--angle must be a finite number of degrees";
    if (!std::isfinite(o.azimuthDeg)) return "--azimuth must be a finite number of degrees";
    for (double v : o.normal)
        if (!std::isfinite(v)) return "--normal must be three finite numbers X,Y,Z";
    if (!std::isfinite(o.transmission)) return "--transmission must be a finite number";
    if (o.tables.size() > MaxBaseDirectoryBytes)
        return "the table folder's path has " + std::to_string(o.tables.size()) +
               " bytes, more than the 379 the host can pass: move the set to a shorter path";
    return std::string();
}

// The incident ray for the options: direction cosines (l, m, n).
static std::array<double, 3> IncidentRay(const TraceOptions& o) {
    // The azimuth reduced to a turn first (exactly), so that no finite one overflows on the way to radians
    double theta = o.incidenceDeg * Pi / 180.0, phi = std::fmod(o.azimuthDeg, 360.0) * Pi / 180.0;
    return {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
}

std::string FindRefusalReason(const TraceOptions& o) {
    const std::array<double, 3>& n = o.normal;
    std::string normal = FormatShortest(n[0]) + "," + FormatShortest(n[1]) + "," + FormatShortest(n[2]);
    if (!ChooseBinMix(o.incidenceDeg))
        return "the plug-in serves incidence angles up to 20 deg, and --angle " + FormatShortest(o.incidenceDeg) +
               " is beyond that";
    if (!(std::fabs(n[2]) >= MinNormalZ))
        return "the plug-in serves only surfaces whose normal lies along z (z component +-1), and --normal " +
               normal + " does not";
    std::array<double, 3> k = IncidentRay(o);
    if (k[0] * n[0] + k[1] * n[1] + k[2] * n[2] < 0.0)
        return "the normal " + normal + " faces against the ray: no draw can land on the normal's side, so the "
               "plug-in refuses every ray (use --normal 0,0,1)";
    return std::string();
}

// A well-spread 32-bit seed for ray i: small consecutive seeds would start
// the generator on nearly equal values.
static double RaySeed(std::uint64_t seed, std::int64_t i) {
    std::uint64_t z = seed * 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(i) + 0x632BE59BD9B4E019ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<double>((z ^ (z >> 31)) & 0xFFFFFFFFull);
}

// One thread's counts, on cache lines of its own so that threads do not slow each other.
struct alignas(64) ThreadTally {
    std::int64_t scattered = 0, refused = 0;
    OffsetHistogram counts;
    double outside = 0.0;
    PowerSums alpha, beta;
};

// Report progress on stderr: a bar redrawn in place, or a line now and then.
class ProgressReporter {
public:
    ProgressReporter(const TraceOptions& o) : options_(o), start_(Clock::now()), lastLine_(start_) {}
    void Show(std::int64_t done) {
        double elapsed = Seconds(Clock::now() - start_);
        double rate = done / std::fmax(elapsed, 1e-9), fraction = double(done) / options_.rays;
        std::string left = done > 0 ? FormatDuration((options_.rays - done) / rate) : std::string("?");
        if (options_.progress == Progress::Bar) {
            int filled = static_cast<int>(fraction * 30);
            std::fprintf(stderr, "\r[%.*s%*s] %5.1f%%  %.2f M rays/s  %s left ", filled,
                         "##############################", 30 - filled, "", 100 * fraction, rate / 1e6, left.c_str());
            std::fflush(stderr);
        } else if (options_.progress == Progress::Lines &&
                   Seconds(Clock::now() - lastLine_) >= options_.progressSeconds) {
            lastLine_ = Clock::now();
            std::fprintf(stderr, "traced %lld of %lld rays (%.1f%%), %.2f M rays/s, about %s left\n",
                         static_cast<long long>(done), static_cast<long long>(options_.rays), 100 * fraction,
                         rate / 1e6, left.c_str());
            std::fflush(stderr);
        }
    }
    void Finish() {
        if (options_.progress == Progress::Bar) std::fprintf(stderr, "\r%*s\r", 79, "");
    }

private:
    using Clock = std::chrono::steady_clock;
    static double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
    const TraceOptions& options_;
    Clock::time_point start_, lastLine_;
};

std::string BaseDirectoryOf(const std::string& tables) {
    // Unchanged where the rule keeps the folder, so that what was typed reaches the plug-in as typed
    fs::path given = PathFromUtf8(tables), base = ResolveBaseDirectory(given);
    return base == given ? tables : base.string();
}

TraceReport RunTrace(const TraceOptions& options) {
    std::string problem = FindOptionProblem(options);
    if (!problem.empty()) throw std::invalid_argument(problem);

    // Check and read the tables first, so that a bad set is named before anything is traced
    const std::string baseDirectory = BaseDirectoryOf(options.tables);
    if (baseDirectory.size() > MaxBaseDirectoryBytes)
        throw std::invalid_argument("the base directory " + baseDirectory + " has " + std::to_string(baseDirectory.size()) +
                                    " bytes, more than the 379 the host can pass: move the set to a shorter path");
    fs::path tables = PathFromUtf8(baseDirectory);
    RequireSoundTableSet(tables);
    std::array<BinFile, BinCount> bins;
    for (int k = 0; k < BinCount; ++k) bins[k] = ReadBinFile(BinFilePath(tables, k));
    std::array<Density, BinCount> sources;
    bool haveSources = ReadSourceDensities(tables, &sources);

    // What the tables imply for the bins the plug-in picks, on cells sized from that lobe
    TraceReport report;
    report.rays = options.rays;
    std::optional<BinMix> mix = ChooseBinMix(options.incidenceDeg);
    OffsetHistogram lowerCells, upperCells;
    double lowerOutside = 0.0, upperOutside = 0.0;
    if (mix) {
        report.incidenceDeg = mix->pluginAngleDeg;
        report.lowerIndex = mix->lowerIndex, report.upperIndex = mix->upperIndex;
        report.expectedUpperShare = mix->upperShare;
        Moments lower = ImpliedMoments(bins[mix->lowerIndex]), upper = ImpliedMoments(bins[mix->upperIndex]);
        report.expected = MixMoments(lower, upper, mix->upperShare);
        report.expectedHistogram = CellsForLobe(report.expected, lower, upper);
        lowerCells = upperCells = report.expectedHistogram;
        lowerOutside = FillImpliedCells(bins[mix->lowerIndex], &lowerCells);
        upperOutside = FillImpliedCells(bins[mix->upperIndex], &upperCells);
        double s = mix->upperShare;
        for (std::size_t c = 0; c < lowerCells.values.size(); ++c)
            report.expectedHistogram.values[c] = (1 - s) * lowerCells.values[c] + s * upperCells.values[c];
        report.expectedOutside = (1 - s) * lowerOutside + s * upperOutside;
    } else {
        report.incidenceDeg = std::fabs(options.incidenceDeg);
        report.expectedHistogram = OffsetHistogram::Over(64, 64, -mvt::HalfWidth, mvt::HalfWidth, -mvt::HalfWidth,
                                                         mvt::HalfWidth);
    }

    // The plug-in by its absolute path: a relative one means the working
    // directory, never the loader's search path
    Plugin plugin;
    std::string error;
    std::error_code ignored;
    fs::path module = fs::absolute(PathFromUtf8(options.plugin), ignored);
    if (!LoadPlugin(module.empty() ? options.plugin : module.string(), &plugin, &error))
        throw std::runtime_error(error);

    // The incident ray and the frame the offsets are measured in, as the plug-in builds it:
    // at normal incidence the azimuth is 0, whatever the signs of the zeros
    std::array<double, 3> k = IncidentRay(options);
    double l = k[0], m = k[1], n = k[2];
    double rho = std::sqrt(l * l + m * m), azimuth = rho > 0.0 ? std::atan2(m, l) : 0.0;
    double e1[3] = {n * std::cos(azimuth), n * std::sin(azimuth), -rho};
    double e2[3] = {std::sin(azimuth), -std::cos(azimuth), 0.0};
    report.azimuthDeg = rho > 0.0 ? azimuth * 180.0 / Pi : options.azimuthDeg;

    // Trace chunks of rays from each thread until all are done or Ctrl-C is pressed
    std::vector<ThreadTally> tallies(options.threads);
    for (ThreadTally& t : tallies) {
        t.counts = report.expectedHistogram;
        std::fill(t.counts.values.begin(), t.counts.values.end(), 0.0);
        t.alpha.centre = report.expected.meanAlpha, t.beta.centre = report.expected.meanBeta;
    }
    std::atomic<std::int64_t> nextChunk{0}, done{0};
    const std::int64_t chunks = (options.rays + ChunkRays - 1) / ChunkRays;
    auto work = [&](ThreadTally& tally) {
        double data[DataDoubles] = {0};
        std::memcpy(reinterpret_cast<char*>(data + BaseDirectoryIndex), baseDirectory.c_str(), baseDirectory.size() + 1);
        for (std::int64_t chunk; !InterruptRequested() && (chunk = nextChunk.fetch_add(1)) < chunks;) {
            std::int64_t first = chunk * ChunkRays, last = std::min(first + ChunkRays, options.rays);
            for (std::int64_t i = first; i < last; ++i) {
                data[4] = l, data[5] = m, data[6] = n;
                data[7] = options.normal[0], data[8] = options.normal[1], data[9] = options.normal[2];
                data[16] = RaySeed(options.seed, i);
                data[51] = options.transmission;
                if (plugin.scatter(data) != 0) {
                    ++tally.refused;
                    continue;
                }
                ++tally.scattered;
                double alpha = data[4] * e2[0] + data[5] * e2[1] + data[6] * e2[2];
                double beta = data[4] * e1[0] + data[5] * e1[1] + data[6] * e1[2];
                int a, b;
                if (tally.counts.CellOf(alpha, beta, &a, &b)) tally.counts.at(a, b) += 1.0;
                else tally.outside += 1.0;
                tally.alpha.Add(alpha), tally.beta.Add(beta);
            }
            done.fetch_add(last - first);
        }
    };
    // Say at once what is being traced where no bar is drawn, so that a log shows it from the start
    if (options.progress == Progress::Lines)
        std::fprintf(stderr, "tracing %lld rays on %d %s; Ctrl-C stops and reports the rays traced so far\n",
                     static_cast<long long>(options.rays), options.threads, options.threads == 1 ? "thread" : "threads");
    auto start = std::chrono::steady_clock::now();
    std::atomic<int> running{options.threads};
    std::vector<std::thread> threads;
    for (ThreadTally& tally : tallies)
        threads.emplace_back([&] {
            work(tally);
            running.fetch_sub(1);
        });
    ProgressReporter progress(options);
    while (running.load() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        progress.Show(done.load());
    }
    for (std::thread& t : threads) t.join();
    progress.Finish();
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    UnloadPlugin(&plugin);

    // Gather the threads' tallies
    report.sampledHistogram = tallies[0].counts;
    PowerSums alpha = tallies[0].alpha, beta = tallies[0].beta;
    alpha.count = alpha.s1 = alpha.s2 = alpha.s3 = alpha.s4 = 0.0;
    beta.count = beta.s1 = beta.s2 = beta.s3 = beta.s4 = 0.0;
    std::fill(report.sampledHistogram.values.begin(), report.sampledHistogram.values.end(), 0.0);
    for (const ThreadTally& t : tallies) {
        report.scattered += t.scattered, report.refused += t.refused, report.sampledOutside += t.outside;
        for (std::size_t c = 0; c < t.counts.values.size(); ++c) report.sampledHistogram.values[c] += t.counts.values[c];
        alpha.Add(t.alpha), beta.Add(t.beta);
    }
    report.traced = report.scattered + report.refused;
    report.interrupted = report.traced < options.rays;
    report.raysPerSecond = report.traced / std::fmax(report.seconds, 1e-9);
    if (report.scattered == 0) {
        report.refusalReason = FindRefusalReason(options);
        if (report.refusalReason.empty() && report.interrupted)
            report.refusalReason = "the trace was interrupted before any ray came back";
        else if (report.refusalReason.empty())
            report.refusalReason = "the plug-in refused every ray, though these options should be served";
        return report;
    }
    SampleMoments sa = MomentsOfSample(alpha), sb = MomentsOfSample(beta);
    report.sampled = {sa.mean, sb.mean, sa.sd, sb.sd};
    report.sampledError = {sa.meanError, sb.meanError, sa.sdError, sb.sdError};
    if (!mix) return report;

    // Compare with the tables, and with the density the tables were made from where it is known
    report.tablesFit = ChiSquareFit(report.sampledHistogram, report.sampledOutside, report.expectedHistogram,
                                    report.expectedOutside);
    if (report.lowerIndex != report.upperIndex) {
        std::optional<ShareEstimate> share =
            EstimateUpperShare(report.sampledHistogram, report.sampledOutside, lowerCells, lowerOutside, upperCells,
                               upperOutside, report.expectedUpperShare);
        if (share) {
            report.upperShare = share->share;
            report.upperShareError = share->standardError;
            report.upperShareMethod = share->method;
        }
    }
    if (haveSources) {
        double s = mix->upperShare;
        const Density& lower = sources[mix->lowerIndex];
        const Density& upper = sources[mix->upperIndex];
        try {
            report.source = MixMoments(DensityMoments(lower), DensityMoments(upper), s);
            OffsetHistogram sl = report.expectedHistogram, su = report.expectedHistogram;
            double lowerSourceOutside = FillDensityCells(lower, &sl), upperSourceOutside = FillDensityCells(upper, &su);
            for (std::size_t c = 0; c < sl.values.size(); ++c) sl.values[c] = (1 - s) * sl.values[c] + s * su.values[c];
            report.sourceHistogram = sl;
            report.sourceOutside = (1 - s) * lowerSourceOutside + s * upperSourceOutside;
            report.sourceFit = ChiSquareFit(report.sampledHistogram, report.sampledOutside, sl, report.sourceOutside);
            for (int index : {mix->lowerIndex, mix->upperIndex})
                if (report.sourceDistances.empty() || report.sourceDistances.back().index != index)
                    report.sourceDistances.push_back({index, DistanceFromSource(bins[index], sources[index])});
        } catch (const std::invalid_argument& e) {
            throw std::runtime_error(std::string(SourceFolder) + "/ beside " + options.tables + ": " + e.what() +
                                     " (remake the set with 'scatter-probe tables')");
        }
    }

    // Each figure beside what the tables imply, marked where it strays
    std::optional<Moments> src = report.source;
    auto add = [&](const char* name, double traced, double error, double tables, std::optional<double> source) {
        report.figures.push_back(CompareFigure(name, traced, error, tables, report.scattered));
        report.figures.back().source = source;
    };
    add("mean alpha", report.sampled.meanAlpha, report.sampledError.meanAlpha, report.expected.meanAlpha,
        src ? std::optional(src->meanAlpha) : std::nullopt);
    add("mean beta", report.sampled.meanBeta, report.sampledError.meanBeta, report.expected.meanBeta,
        src ? std::optional(src->meanBeta) : std::nullopt);
    add("spread alpha", report.sampled.sdAlpha, report.sampledError.sdAlpha, report.expected.sdAlpha,
        src ? std::optional(src->sdAlpha) : std::nullopt);
    add("spread beta", report.sampled.sdBeta, report.sampledError.sdBeta, report.expected.sdBeta,
        src ? std::optional(src->sdBeta) : std::nullopt);
    if (report.upperShare)
        add("upper bin share", *report.upperShare, report.upperShareError, report.expectedUpperShare, std::nullopt);
    return report;
}

}  // namespace probe
