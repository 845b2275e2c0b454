#include "tools/probe/trace/Trace.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "plugin/ScatterData.h"
#include "tables/ModelFacts.h"
#include "tools/probe/geometry/Geometry.h"
#include "tools/probe/system/Interrupts.h"
#include "tools/probe/system/Utf8Path.h"
#include "tools/probe/trace/TraceResults.h"
#include "tools/probe/system/PluginLoader.h"

namespace probe {

// Rays handed to a thread at a time: large enough that sharing out costs
// nothing, small enough that Ctrl-C and progress answer at once. A trace of
// more than MaxChunks such chunks takes larger ones, so that the power sums
// kept per chunk stay within a few megabytes; a chunk still looks for Ctrl-C
// every ChunkRays rays.
constexpr std::int64_t ChunkRays = 4096;
constexpr std::int64_t MaxChunks = 1 << 16;

bool TraceReport::AnyMarked() const {
    for (const Figure& f : figures)
        if (f.marked) return true;
    return false;
}

int TraceReport::TestCount() const {
    int tests = (tablesFit.tested ? 1 : 0) + (levelTest.tested ? 1 : 0);
    for (const Figure& f : figures) tests += f.tested ? 1 : 0;
    return tests;
}

bool TraceReport::Misfit() const { return tablesFit.tested && tablesFit.pValue < budget.perTestP; }

bool TraceReport::LevelsDepart() const { return levelTest.tested && levelTest.pValue < budget.perTestP; }

int TraceReport::WorstLevelAxis() const { return levelTest.worst < levelShares[0].tables.size() ? 0 : 1; }

// The worst level's place in its axis's lists.
static std::size_t WorstLevelIndex(const TraceReport& r) {
    return r.levelTest.worst - (r.WorstLevelAxis() == 0 ? 0 : r.levelShares[0].tables.size());
}

MarginalLevel TraceReport::WorstLevel() const {
    const LevelThresholds& t = levelShares[WorstLevelAxis()].thresholds;
    std::size_t i = WorstLevelIndex(*this);
    return i < t.levels.size() ? t.levels[i] : MarginalLevel{};
}

double TraceReport::WorstLevelCoordinate() const {
    const LevelThresholds& t = levelShares[WorstLevelAxis()].thresholds;
    std::size_t i = WorstLevelIndex(*this);
    return i < t.coordinates.size() ? t.coordinates[i] + LevelMarginSteps : 0.0;
}

void Judge(TraceReport& report, const TestBudget& budget) {
    report.budget = budget;
    for (Figure& f : report.figures) f.marked = MarkedAt(f, budget.markZ);
}

std::string FindOptionProblem(const TraceOptions& o) {
    if (o.rays < 1 || o.rays > MaxRays)
        return "--rays must be a whole number of rays, 1 to " + std::to_string(MaxRays);
    if (o.threads < 1 || o.threads > MaxThreads) return "--threads must be a whole number from 1 to 1024";
    if (!std::isfinite(o.incidenceDeg)) return "--angle must be a finite number of degrees";
    if (!std::isfinite(o.azimuthDeg)) return "--azimuth must be a finite number of degrees";
    for (double v : o.normal)
        if (!std::isfinite(v)) return "--normal must be three finite numbers X,Y,Z";
    if (!std::isfinite(o.transmission)) return "--transmission must be a finite number";
    if (o.tables.size() > MaxBaseDirectoryBytes)
        return "the table folder's path has " + std::to_string(o.tables.size()) + " bytes, more than the " +
               std::to_string(MaxBaseDirectoryBytes) + " the host can pass: move the set to a shorter path";
    return std::string();
}

std::array<double, 3> IncidentRay(const TraceOptions& o) {
    // The azimuth reduced to a turn first (exactly), so that no finite one overflows on the way to radians
    double theta = mvt::RadiansFromDegrees(o.incidenceDeg);
    double phi = mvt::RadiansFromDegrees(std::fmod(o.azimuthDeg, 360.0));
    return {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
}

std::string FindRefusalReason(const TraceOptions& o) {
    const std::array<double, 3>& n = o.normal;
    std::string normal = FormatShortest(n[0]) + "," + FormatShortest(n[1]) + "," + FormatShortest(n[2]);
    if (!ChooseBinMix(o.incidenceDeg))
        return "the plug-in serves incidence angles up to 20 deg, and --angle " + FormatShortest(o.incidenceDeg) +
               " is beyond that";
    if (!(std::fabs(n[2]) >= mvt::MinNormalZ))
        return "the plug-in serves only surfaces whose normal lies along z (z component +-1), and --normal " +
               normal + " does not";
    std::array<double, 3> k = IncidentRay(o);
    if (k[0] * n[0] + k[1] * n[1] + k[2] * n[2] < 0.0)
        return "the normal " + normal + " faces against the ray: no draw can land on the normal's side, so the "
               "plug-in refuses every ray (use --normal 0,0,1)";
    return std::string();
}

double RaySeed(std::uint64_t seed, std::int64_t i) {
    std::uint64_t z = seed * 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(i) + 0x632BE59BD9B4E019ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<double>((z ^ (z >> 31)) & 0xFFFFFFFFull);
}

// The percentile levels of both axes, as the report holds them.
using LevelAxes = std::array<TraceReport::LevelShares, 2>;

// The levels' thresholds of one axis as offsets, alpha's or minus beta's (whose grid coordinate rises with
// it), so that a ray's offsets are compared as they come; with a table that finds a ray's place among them
// in a step or two: their span in equal parts, each holding the count of thresholds at or below its start.
class LevelIndex {
public:
    LevelIndex() = default;
    explicit LevelIndex(const std::vector<double>& coordinates) {
        for (double c : coordinates) thresholds_.push_back(AlphaFromCoordinate(c));
        if (thresholds_.empty()) return;
        double span = thresholds_.back() - thresholds_.front();
        start_ = thresholds_.front(), scale_ = span > 0.0 ? Parts / span : 0.0;
        for (int part = 0; part < Parts; ++part) {
            double from = start_ + part / (scale_ > 0.0 ? scale_ : HUGE_VAL);
            atOrBelow_[part] = static_cast<std::uint16_t>(
                std::upper_bound(thresholds_.begin(), thresholds_.end(), from) - thresholds_.begin());
        }
    }
    std::size_t Size() const { return thresholds_.size(); }
    // How many thresholds lie at or below offset `x` (std::upper_bound's place; a NaN is past them all):
    // from its part's count, a walk down and up corrects any rounding of the part
    std::size_t CountAtOrBelow(double x) const {
        std::size_t n = thresholds_.size();
        if (n == 0) return 0;
        const double* t = thresholds_.data();
        double u = (x - start_) * scale_;
        std::size_t i = !(u > 0.0) ? 0 : u >= Parts - 1 ? atOrBelow_[Parts - 1] : atOrBelow_[static_cast<int>(u)];
        while (i > 0 && x < t[i - 1]) --i;
        while (i < n && !(x < t[i])) ++i;
        return i;
    }

private:
    static constexpr int Parts = 2048;
    static_assert(2 * LevelCount <= UINT16_MAX, "two bins' levels counted in a part's 16 bits");
    std::vector<double> thresholds_;
    double start_ = 0.0, scale_ = 0.0;
    std::array<std::uint16_t, Parts> atOrBelow_{};
};
using LevelIndexes = std::array<LevelIndex, 2>;

// The traced offsets' power sums on the two axes.
struct OffsetSums {
    PowerSums alpha, beta;
};

// One thread's counts, on cache lines of its own so that threads do not slow
// each other, and when it made its first call and ended its last.
struct alignas(64) ThreadTally {
    std::int64_t scattered = 0, refused = 0;
    OffsetHistogram counts;
    double outside = 0.0;
    // Per axis, rays counted at the first of the levels' thresholds above their coordinate (past the last: none)
    std::array<std::vector<double>, 2> levelCounts;
    PowerSums alpha, beta;
    bool traced = false;
    std::chrono::steady_clock::time_point first, last;
    std::optional<double> transmission;  // what the plug-in reported for the Transmission parameter
};

// The host's array for one thread: the base directory's bytes in place, the
// ray and the surface as every call of this trace passes them.
struct HostArray {
    double data[mvt::ScatterDataElements] = {0};
};

// Trace the rays first..last-1 into `tally`: one call of the plug-in each,
// the outgoing direction turned into offsets in the ray frame.
static void TraceChunk(const TraceOptions& o, const RayFrameAxes& frame, ScatterFunction scatter, HostArray* host,
                       const LevelIndexes& levels, std::int64_t first, std::int64_t last, ThreadTally* tally) {
    double* data = host->data;
    for (std::int64_t i = first; i < last; ++i) {
        data[mvt::RayL] = frame.k.x, data[mvt::RayM] = frame.k.y, data[mvt::RayN] = frame.k.z;
        data[mvt::NormalX] = o.normal[0], data[mvt::NormalY] = o.normal[1], data[mvt::NormalZ] = o.normal[2];
        data[mvt::Seed] = RaySeed(o.seed, i);
        data[mvt::Parameter1] = o.transmission;
        int status = scatter(data);
        if (!tally->transmission) tally->transmission = data[mvt::Transmission];
        if (status != 0) {
            ++tally->refused;
            continue;
        }
        ++tally->scattered;
        DirectionOffsets d = OffsetsOf(frame, {data[mvt::RayL], data[mvt::RayM], data[mvt::RayN]});
        int a, b;
        if (tally->counts.CellOf(d.alpha, d.beta, &a, &b)) tally->counts.at(a, b) += 1.0;
        else tally->outside += 1.0;
        tally->alpha.Add(d.alpha), tally->beta.Add(d.beta);
        // The levels it lies below on each axis, from the first threshold above it on
        tally->levelCounts[0][levels[0].CountAtOrBelow(d.alpha)] += 1.0;
        tally->levelCounts[1][levels[1].CountAtOrBelow(-d.beta)] += 1.0;
    }
}

// The probabilities of the cells at one angle, under the two bins' tables
// and under their source densities, each filled by a task of its own (a
// bin's two blocks in turn, so that every sum runs in the order it always has).
struct ExpectedCells {
    OffsetHistogram lower, upper, sourceLower, sourceUpper;
    double lowerOutside = 0.0, upperOutside = 0.0, sourceLowerOutside = 0.0, sourceUpperOutside = 0.0;
    std::array<std::vector<double>, 2> lowerBelow, upperBelow;  // each bin's shares below the levels, per axis
    std::mutex faultMutex;
    std::exception_ptr sourceFault;  // a source density with no mass, reported once the rays are in
};

// The tasks that fill `cells` (their geometry set) for `mix`, and each bin's shares below `levels`; a bin alone
// is filled once.
static std::vector<std::function<void()>> ExpectedCellTasks(const BinMix& mix, TraceInputs& in, const LevelAxes& levels,
                                                            ExpectedCells* cells) {
    std::vector<std::function<void()>> tasks;
    bool two = mix.upperIndex != mix.lowerIndex;
    tasks.push_back([&in, cells, mix] { cells->lowerOutside = FillImpliedCells(in.Bin(mix.lowerIndex), &cells->lower); });
    if (two)
        tasks.push_back([&in, cells, mix] { cells->upperOutside = FillImpliedCells(in.Bin(mix.upperIndex), &cells->upper); });
    for (int axis = 0; axis < 2; ++axis) {
        const std::vector<double>* thresholds = &levels[axis].thresholds.coordinates;
        tasks.push_back([&in, cells, mix, axis, thresholds] {
            cells->lowerBelow[axis] = in.ImpliedBelow(mix.lowerIndex, axis, *thresholds);
        });
        if (two)
            tasks.push_back([&in, cells, mix, axis, thresholds] {
                cells->upperBelow[axis] = in.ImpliedBelow(mix.upperIndex, axis, *thresholds);
            });
    }
    if (!in.HaveSources()) return tasks;
    auto fillSource = [&in, cells](int index, OffsetHistogram* h, double* outside) {
        try {
            *outside = FillDensityCells(in.Source(index), h);
        } catch (const std::invalid_argument&) {
            std::lock_guard<std::mutex> lock(cells->faultMutex);
            if (!cells->sourceFault) cells->sourceFault = std::current_exception();
        }
    };
    tasks.push_back([=] { fillSource(mix.lowerIndex, &cells->sourceLower, &cells->sourceLowerOutside); });
    if (two) tasks.push_back([=] { fillSource(mix.upperIndex, &cells->sourceUpper, &cells->sourceUpperOutside); });
    return tasks;
}

// Mix the lower and upper bins' cells at the upper share s; a bin alone is its own cells.
static void MixCells(const OffsetHistogram& lower, const OffsetHistogram& upper, double lowerOutside,
                     double upperOutside, bool two, double s, OffsetHistogram* mixed, double* outside) {
    *mixed = lower;
    const OffsetHistogram& u = two ? upper : lower;
    double uOutside = two ? upperOutside : lowerOutside;
    for (std::size_t c = 0; c < lower.values.size(); ++c) mixed->values[c] = (1 - s) * lower.values[c] + s * u.values[c];
    *outside = (1 - s) * lowerOutside + s * uOutside;
}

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

// One empty tally a thread, its counts on `cells` (their geometry) and its
// power sums about `centre`.
static std::vector<ThreadTally> MakeEmptyTallies(int threads, const OffsetHistogram& cells, const Moments& centre,
                                                 const LevelIndexes& levels) {
    std::vector<ThreadTally> tallies(threads);
    for (ThreadTally& t : tallies) {
        t.counts = cells;
        std::fill(t.counts.values.begin(), t.counts.values.end(), 0.0);
        for (int axis = 0; axis < 2; ++axis) t.levelCounts[axis].assign(levels[axis].Size() + 1, 0.0);
        t.alpha.centre = centre.meanAlpha, t.beta.centre = centre.meanBeta;
    }
    return tallies;
}

// The tracing time: from the first call of any thread to the end of the last.
static double MeasureTracingSeconds(const std::vector<ThreadTally>& tallies) {
    std::optional<std::chrono::steady_clock::time_point> first, last;
    for (const ThreadTally& t : tallies)
        if (t.traced) {
            if (!first || t.first < *first) first = t.first;
            if (!last || t.last > *last) last = t.last;
        }
    return first ? std::chrono::duration<double>(*last - *first).count() : 0.0;
}

// The power sums of every chunk added in the chunks' order: the same doubles
// whichever threads traced which chunks, and however many there were.
static OffsetSums AddInChunkOrder(const std::vector<OffsetSums>& chunkSums, const Moments& centre) {
    OffsetSums total;
    total.alpha.centre = centre.meanAlpha, total.beta.centre = centre.meanBeta;
    for (const OffsetSums& c : chunkSums) total.alpha.Add(c.alpha), total.beta.Add(c.beta);
    return total;
}

// Trace the rays in chunks on options.threads threads until all are done or
// Ctrl-C is pressed, counting offsets on `cells` (their geometry) about
// `centre` and below the thresholds of `levels`; then run `tasks` on whichever threads are free. Returns each
// thread's tally, in `sums` the offsets' power sums (each chunk's sums kept
// apart and added in the chunks' order, so that the figures do not depend on
// the threads), and in `seconds` the time from the first call to the end of
// the last.
static std::vector<ThreadTally> TraceOnThreads(const TraceOptions& options, const RayFrameAxes& frame,
                                               ScatterFunction scatter, const OffsetHistogram& cells,
                                               const Moments& centre, const LevelIndexes& levels,
                                               const std::vector<std::function<void()>>& tasks, OffsetSums* sums,
                                               double* seconds) {
    std::vector<ThreadTally> tallies = MakeEmptyTallies(options.threads, cells, centre, levels);
    std::atomic<std::int64_t> nextChunk{0}, done{0};
    std::atomic<std::size_t> nextTask{0};
    const std::int64_t chunkRays = std::max(ChunkRays, (options.rays + MaxChunks - 1) / MaxChunks);
    const std::int64_t chunks = (options.rays + chunkRays - 1) / chunkRays;
    std::vector<OffsetSums> chunkSums(static_cast<std::size_t>(chunks));
    std::mutex finishedMutex;
    std::condition_variable finished;
    int running = options.threads;
    // One thread's work: chunks of rays while any are left, then the tasks, then a word that it is done
    auto work = [&](ThreadTally& tally) {
        HostArray host;
        std::memcpy(reinterpret_cast<char*>(host.data + mvt::BaseDirectory), options.tables.c_str(),
                    options.tables.size() + 1);
        for (std::int64_t chunk; !InterruptRequested() && (chunk = nextChunk.fetch_add(1)) < chunks;) {
            std::int64_t first = chunk * chunkRays, last = std::min(first + chunkRays, options.rays);
            if (!tally.traced) tally.traced = true, tally.first = std::chrono::steady_clock::now();
            // A large chunk in pieces of ChunkRays, looking for Ctrl-C between them, not on every ray
            for (std::int64_t from = first; from < last && (from == first || !InterruptRequested()); from += ChunkRays)
                TraceChunk(options, frame, scatter, &host, levels, from, std::min(from + ChunkRays, last), &tally);
            tally.last = std::chrono::steady_clock::now();
            // The chunk's power sums kept in its own place, the tally's started again
            OffsetSums& mine = chunkSums[static_cast<std::size_t>(chunk)];
            mine.alpha = tally.alpha, mine.beta = tally.beta;
            tally.alpha = PowerSums{tally.alpha.centre}, tally.beta = PowerSums{tally.beta.centre};
            done.fetch_add(last - first);
        }
        for (std::size_t t; (t = nextTask.fetch_add(1)) < tasks.size();) tasks[t]();
        std::lock_guard<std::mutex> lock(finishedMutex);
        if (--running == 0) finished.notify_one();
    };
    // Say at once what is being traced where no bar is drawn, so that a log shows it from the start
    if (options.progress == Progress::Lines)
        std::fprintf(stderr, "tracing %lld rays on %d %s; Ctrl-C stops and reports the rays traced so far\n",
                     static_cast<long long>(options.rays), options.threads,
                     options.threads == 1 ? "thread" : "threads");
    std::vector<std::thread> threads;
    for (ThreadTally& tally : tallies) threads.emplace_back([&] { work(tally); });
    // Show the progress until the last thread is done
    ProgressReporter progress(options);
    {
        std::unique_lock<std::mutex> lock(finishedMutex);
        while (!finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return running == 0; })) {
            lock.unlock();
            progress.Show(done.load());
            lock.lock();
        }
    }
    for (std::thread& t : threads) t.join();
    progress.Finish();
    *sums = AddInChunkOrder(chunkSums, centre);
    *seconds = MeasureTracingSeconds(tallies);
    return tallies;
}

// The options with the base directory the plug-in is given (a KTZ folder
// means its parent), refused where the host could not pass it.
static TraceOptions ResolveOptions(const TraceOptions& given) {
    std::string problem = FindOptionProblem(given);
    if (!problem.empty()) throw std::invalid_argument(problem);
    TraceOptions options = given;
    options.tables = BaseDirectoryOf(given.tables);
    if (options.tables.size() > MaxBaseDirectoryBytes)
        throw std::invalid_argument("the base directory " + options.tables + " has " +
                                    std::to_string(options.tables.size()) + " bytes, more than the " +
                                    std::to_string(MaxBaseDirectoryBytes) +
                                    " the host can pass: move the set to a shorter path");
    return options;
}

// Threads joined however the function that holds them ends, so that no
// thread outlives the inputs it reads.
struct JoinedThreads {
    std::vector<std::thread> threads;
    void JoinAll() {
        for (std::thread& t : threads) t.join();
        threads.clear();
    }
    ~JoinedThreads() { JoinAll(); }
};

// Begin each bin's distance from its source (once per command) in `distances`, beside the moments and the
// loading of the plug-in, as it needs nothing of this angle; the caller joins them before the rays, so that they
// never share the cores. The distances are taken from the inputs when the trace is judged, which also reports
// any fault they met.
static void BeginSourceDistances(const BinMix& mix, TraceInputs& inputs, std::vector<std::thread>* distances) {
    std::vector<int> bins{mix.lowerIndex};
    if (mix.upperIndex != mix.lowerIndex) bins.push_back(mix.upperIndex);
    if (inputs.HaveSources())
        for (int index : bins)
            distances->emplace_back([&inputs, index] {
                try {
                    inputs.Distance(index);
                } catch (...) {
                }
            });
}

// What the tables imply for the bins of `mix`, in `report`: their mixed moments, and cells sized from that lobe,
// which also become the geometry of every histogram in `cells`.
static void ImplyLobe(const BinMix& mix, TraceInputs& inputs, TraceReport* report, ExpectedCells* cells) {
    // The two bins' moments side by side where neither is known yet
    std::thread upperMoments([&] { inputs.Implied(mix.upperIndex); });
    const Moments& lower = inputs.Implied(mix.lowerIndex);
    upperMoments.join();
    const Moments& upper = inputs.Implied(mix.upperIndex);
    report->expected = MixMoments(lower, upper, mix.upperShare);
    report->expectedHistogram = CellsForLobe(report->expected, lower, upper);
    cells->lower = cells->upper = cells->sourceLower = cells->sourceUpper = report->expectedHistogram;
}

// The thresholds below the percentile levels of the bins of `mix`, on both axes, in `report`.
static void SetLevelThresholds(const BinMix& mix, TraceInputs& inputs, TraceReport* report) {
    std::vector<std::pair<int, const BinFile*>> bins{{mix.lowerIndex, &inputs.Bin(mix.lowerIndex)}};
    if (mix.upperIndex != mix.lowerIndex) bins.push_back({mix.upperIndex, &inputs.Bin(mix.upperIndex)});
    for (int axis = 0; axis < 2; ++axis) report->levelShares[axis].thresholds = MarginalLevelThresholds(bins, axis);
}

// The frame the offsets are measured in, about the incident ray, as the plug-in builds it: at normal incidence
// the azimuth is 0, whatever the signs of the zeros. Sets `azimuthDeg` to the ray's azimuth as reported.
static RayFrameAxes FrameOfIncidentRay(const TraceOptions& options, double* azimuthDeg) {
    std::array<double, 3> k = IncidentRay(options);
    bool normal = !(std::hypot(k[0], k[1]) > 0.0);
    RayFrameAxes frame = RayFrameAbout({k[0], k[1], k[2]}, normal);
    frame.k = {k[0], k[1], k[2]};  // the ray as the host passes it, also at normal incidence
    *azimuthDeg = normal ? options.azimuthDeg : mvt::DegreesFromRadians(std::atan2(k[1], k[0]));
    return frame;
}

// Add up the threads' tallies into the report's counts and histogram (whole numbers, exact in any order).
static void GatherTallies(const std::vector<ThreadTally>& tallies, std::int64_t rays, TraceReport* report) {
    report->sampledHistogram = tallies[0].counts;
    std::fill(report->sampledHistogram.values.begin(), report->sampledHistogram.values.end(), 0.0);
    for (const ThreadTally& t : tallies) {
        if (t.transmission && !report->pluginTransmission) report->pluginTransmission = t.transmission;
        report->scattered += t.scattered, report->refused += t.refused, report->sampledOutside += t.outside;
        for (std::size_t c = 0; c < t.counts.values.size(); ++c)
            report->sampledHistogram.values[c] += t.counts.values[c];
    }
    // The rays below each level: those counted at it and at every threshold under it
    for (int axis = 0; axis < 2; ++axis) {
        TraceReport::LevelShares& levels = report->levelShares[axis];
        levels.traced.assign(levels.thresholds.coordinates.size(), 0.0);
        double below = 0.0;
        for (std::size_t i = 0; i < levels.traced.size(); ++i) {
            for (const ThreadTally& t : tallies) below += t.levelCounts[axis][i];
            levels.traced[i] = below;
        }
    }
    report->traced = report->scattered + report->refused;
    report->interrupted = report->traced < rays;
    report->raysPerSecond = report->traced / std::fmax(report->seconds, 1e-9);
}

// Why no ray came back: what the options imply, else the interrupt, else a
// plug-in that refuses what it should serve.
static std::string ExplainNoScatter(const TraceOptions& options, bool interrupted) {
    std::string reason = FindRefusalReason(options);
    if (reason.empty() && interrupted) return "the trace was interrupted before any ray came back";
    if (reason.empty()) return "the plug-in refused every ray, though these options should be served";
    return reason;
}

// The traced moments and their standard errors, from the offsets' power sums.
static void SetSampledMoments(const OffsetSums& sums, TraceReport* report) {
    SampleMoments sa = MomentsOfSample(sums.alpha), sb = MomentsOfSample(sums.beta);
    report->sampled = {sa.mean, sb.mean, sa.sd, sb.sd};
    report->sampledError = {sa.meanError, sb.meanError, sa.sdError, sb.sdError};
}

// Fit the traced cells against the tables' mixed cells, and where two bins are mixed, estimate the upper one's
// share from the offsets against each bin's cells.
static void CompareWithTables(const ExpectedCells& cells, TraceReport* report) {
    report->tablesFit = ChiSquareFit(report->sampledHistogram, report->sampledOutside, report->expectedHistogram,
                                     report->expectedOutside);
    if (report->lowerIndex == report->upperIndex) return;
    std::optional<ShareEstimate> share =
        EstimateUpperShare(report->sampledHistogram, report->sampledOutside, cells.lower, cells.lowerOutside,
                           cells.upper, cells.upperOutside, report->expectedUpperShare);
    if (share) {
        report->upperShare = share->share;
        report->upperShareError = share->standardError;
        report->upperShareMethod = share->method;
    }
}

// Mix the bins' shares below the levels as the plug-in mixes the bins, and test the traced shares against them.
static void CompareLevelsWithTables(const ExpectedCells& cells, const BinMix& mix, TraceReport* report) {
    std::vector<double> traced, tables;
    for (int axis = 0; axis < 2; ++axis) {
        TraceReport::LevelShares& levels = report->levelShares[axis];
        levels.tables = cells.lowerBelow[axis];
        if (mix.upperIndex != mix.lowerIndex)
            for (std::size_t i = 0; i < levels.tables.size(); ++i) {
                double lower = cells.lowerBelow[axis][i], upper = cells.upperBelow[axis][i];
                levels.tables[i] = lower == upper ? lower : (1 - mix.upperShare) * lower + mix.upperShare * upper;
            }
        traced.insert(traced.end(), levels.traced.begin(), levels.traced.end());
        tables.insert(tables.end(), levels.tables.begin(), levels.tables.end());
    }
    report->levelTest = TestLevelShares(traced, tables, report->scattered);
}

// Set the source densities' moments, cells and distances beside the traced ones, and fit the traced cells
// against the mixed source cells; a source that cannot be used is a faulty file beside the set.
static void CompareWithSource(const TraceOptions& options, const BinMix& mix, TraceInputs& inputs,
                              const ExpectedCells& cells, TraceReport* report) {
    double s = mix.upperShare;
    try {
        report->source = MixMoments(inputs.SourceMoments(mix.lowerIndex), inputs.SourceMoments(mix.upperIndex), s);
        if (cells.sourceFault) std::rethrow_exception(cells.sourceFault);
        OffsetHistogram sl;
        MixCells(cells.sourceLower, cells.sourceUpper, cells.sourceLowerOutside, cells.sourceUpperOutside,
                 mix.upperIndex != mix.lowerIndex, s, &sl, &report->sourceOutside);
        report->sourceHistogram = sl;
        for (int index : {mix.lowerIndex, mix.upperIndex})
            if (report->sourceDistances.empty() || report->sourceDistances.back().index != index)
                report->sourceDistances.push_back({index, inputs.Distance(index)});
        report->sourceFit = ChiSquareFit(report->sampledHistogram, report->sampledOutside, sl, report->sourceOutside);
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error(std::string(SourceFolder) + "/ beside " + options.tables + ": " + e.what() +
                                 " (remake the set with 'scatter-probe tables')");
    }
}

// List each traced figure beside what the tables imply, and the source where it is known.
static void ListFigures(TraceReport* report) {
    std::optional<Moments> src = report->source;
    auto add = [&](const char* name, double traced, double error, double tables, std::optional<double> source) {
        report->figures.push_back(CompareFigure(name, traced, error, tables, report->scattered, 0.0));
        report->figures.back().source = source;
    };
    const Moments &sampled = report->sampled, &error = report->sampledError, &expected = report->expected;
    add("mean alpha", sampled.meanAlpha, error.meanAlpha, expected.meanAlpha,
        src ? std::optional(src->meanAlpha) : std::nullopt);
    add("mean beta", sampled.meanBeta, error.meanBeta, expected.meanBeta,
        src ? std::optional(src->meanBeta) : std::nullopt);
    add("spread alpha", sampled.sdAlpha, error.sdAlpha, expected.sdAlpha,
        src ? std::optional(src->sdAlpha) : std::nullopt);
    add("spread beta", sampled.sdBeta, error.sdBeta, expected.sdBeta, src ? std::optional(src->sdBeta) : std::nullopt);
    if (report->upperShare)
        add("upper bin share", *report->upperShare, report->upperShareError, report->expectedUpperShare, std::nullopt);
}

TraceReport RunTrace(const TraceOptions& given) {
    TraceOptions options = ResolveOptions(given);
    TraceInputs inputs(options.plugin, options.tables);
    return RunTrace(options, inputs);
}

TraceReport RunTrace(const TraceOptions& given, TraceInputs& inputs) {
    const TraceOptions options = ResolveOptions(given);

    // What the tables imply for the bins the plug-in picks, and cells sized
    // from that lobe; the cells' probabilities are filled while rays are traced
    TraceReport report;
    report.rays = options.rays;
    std::optional<BinMix> mix = ChooseBinMix(options.incidenceDeg);
    ExpectedCells cells;
    std::vector<std::function<void()>> tasks;
    JoinedThreads distances;
    if (mix) {
        report.incidenceDeg = mix->pluginAngleDeg;
        report.lowerIndex = mix->lowerIndex, report.upperIndex = mix->upperIndex;
        report.expectedUpperShare = mix->upperShare;
        BeginSourceDistances(*mix, inputs, &distances.threads);
        ImplyLobe(*mix, inputs, &report, &cells);
        SetLevelThresholds(*mix, inputs, &report);
        tasks = ExpectedCellTasks(*mix, inputs, report.levelShares, &cells);
    } else {
        // An angle beyond the bins: every ray is refused, counted on cells over the whole grid
        report.incidenceDeg = std::fabs(options.incidenceDeg);
        report.expectedHistogram = OffsetHistogram::Over(64, 64, -mvt::HalfWidth, mvt::HalfWidth, -mvt::HalfWidth,
                                                         mvt::HalfWidth);
    }
    ScatterFunction scatter = inputs.LoadedPlugin().scatter;
    RayFrameAxes frame = FrameOfIncidentRay(options, &report.azimuthDeg);

    // Trace the rays, the distances done; then fill the expected cells on whichever threads are free, and mix them
    distances.JoinAll();
    OffsetSums sums;
    LevelIndexes levels{LevelIndex(report.levelShares[0].thresholds.coordinates),
                        LevelIndex(report.levelShares[1].thresholds.coordinates)};
    std::vector<ThreadTally> tallies = TraceOnThreads(options, frame, scatter, report.expectedHistogram,
                                                      report.expected, levels, tasks, &sums, &report.seconds);
    if (mix)
        MixCells(cells.lower, cells.upper, cells.lowerOutside, cells.upperOutside, mix->upperIndex != mix->lowerIndex,
                 mix->upperShare, &report.expectedHistogram, &report.expectedOutside);

    // Gather the threads' tallies; with no ray back, say why
    GatherTallies(tallies, options.rays, &report);
    if (report.scattered == 0) {
        report.refusalReason = ExplainNoScatter(options, report.interrupted);
        return report;
    }
    SetSampledMoments(sums, &report);
    if (!mix) return report;

    // Compare with the tables, and with the density the tables were made from where it is known
    CompareWithTables(cells, &report);
    CompareLevelsWithTables(cells, *mix, &report);
    if (inputs.HaveSources()) CompareWithSource(options, *mix, inputs, cells, &report);

    // Each figure beside what the tables imply, marked where it strays
    ListFigures(&report);
    Judge(report, BudgetFor(report.TestCount()));
    return report;
}

}  // namespace probe
