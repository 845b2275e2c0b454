// The module under faults: table files spoiled between calls, and many
// threads racing from the very first call against the same calls made one at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#ifdef __linux__
#include <dlfcn.h>
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include "tests/support/ModuleFixture.h"
#include "tests/support/ScatterEvent.h"
#include "tests/support/TableFixture.h"
#include "tools/probe/system/PluginLoader.h"

namespace fs = std::filesystem;
using fixture::ScatterEvent;

class Reliability : public fixture::ModuleTest {
protected:
    void SetUp() override { MakeTableSet("reliability-", fixture::SkewedBin); }
};

struct Outcome {
    int result;
    double l, m, n;
    bool operator==(const Outcome& o) const {
        return result == o.result && std::memcmp(&l, &o.l, 3 * sizeof(double)) == 0;
    }
};

static Outcome Call(const probe::Plugin& p, const std::string& base, double angle, double seed) {
    ScatterEvent e(base, angle, 25.0, seed);
    int result = p.scatter(e.data);
    return {result, e.data[4], e.data[5], e.data[6]};
}

// Whether a file can be made unreadable: not for root, not through Windows' attributes.
static bool CanMakeUnreadable() {
#ifdef __linux__
    return geteuid() != 0;
#else
    return false;
#endif
}

#ifdef _WIN32
constexpr bool HasSymlinks = false;
#else
constexpr bool HasSymlinks = true;
#endif

TEST_F(Reliability, SpoiledFilesAreRefusedUntilSoundAndIgnoredOnceLoaded) {
    probe::Plugin p = LoadFreshModule("faults");
    const int id = 301;
    struct Step {
        const char* what;
        std::function<void()> spoil;
        bool skip;
    } steps[] = {
        {"removed", [&] { fs::remove(BinPath(id)); }, false},
        {"truncated", [&] { fixture::WriteBinFile(BinPath(id), fixture::SkewedBin(2), 100000); }, false},
        {"a folder in its place", [&] { fs::remove(BinPath(id)); fs::create_directory(BinPath(id)); }, false},
        {"a link to nowhere", [&] { fs::remove_all(BinPath(id)); fs::create_symlink(dir / "nowhere.bin", BinPath(id)); },
         !HasSymlinks},
        {"unreadable", [&] {
             fs::remove_all(BinPath(id));
             fixture::WriteBinFile(BinPath(id), fixture::SkewedBin(2));
             fs::permissions(BinPath(id), fs::perms::none);
         }, !CanMakeUnreadable()},
    };
    auto restore = [&] {
        fs::remove_all(BinPath(id));
        fixture::WriteBinFile(BinPath(id), fixture::SkewedBin(2));
    };

    // Before the tables are loaded: refused, then served as soon as the set is sound
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.skip) continue;
        s.spoil();
        EXPECT_EQ(Call(p, base, 10.0, 5).result, -1);
        EXPECT_EQ(Call(p, base, 10.0, 5).result, -1);
        restore();
    }
    Outcome loaded = Call(p, base, 10.0, 5);
    ASSERT_EQ(loaded.result, 0);

    // Once loaded, nothing done to the files changes a result
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string("after loading: ") + s.what);
        if (s.skip) continue;
        s.spoil();
        EXPECT_TRUE(Call(p, base, 10.0, 5) == loaded);
        restore();
    }
    fixture::WriteBinFile(BinPath(id), fixture::ConstantBin(63.5));
    EXPECT_TRUE(Call(p, base, 10.0, 5) == loaded);
    fs::remove_all(base);
    EXPECT_TRUE(Call(p, base, 10.0, 5) == loaded);
}

#ifdef __linux__
// Count the opens of the table files while `run` runs.
static int CountTableOpens(const std::string& folder, const std::function<void()>& run) {
    int watcher = inotify_init1(IN_NONBLOCK);
    int watch = inotify_add_watch(watcher, folder.c_str(), IN_OPEN);
    run();
    int opens = 0;
    alignas(inotify_event) char buffer[1 << 16];
    for (ssize_t n; (n = read(watcher, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + n;) {
            auto* event = reinterpret_cast<inotify_event*>(at);
            if (event->len > 0 && std::string(event->name).find(".bin") != std::string::npos) ++opens;
            at += sizeof(inotify_event) + event->len;
        }
    }
    inotify_rm_watch(watcher, watch);
    close(watcher);
    return opens;
}
#endif

// What one call left: its result, the direction, and a digest of every
// element of the host's array after it, so that a write anywhere shows.
struct CallRecord {
    int result;
    double l, m, n;
    std::uint64_t digest;
    bool operator==(const CallRecord& o) const {
        return result == o.result && std::memcmp(&l, &o.l, 3 * sizeof(double)) == 0 && digest == o.digest;
    }
};

static CallRecord Record(const probe::Plugin& p, ScatterEvent e) {
    int result = p.scatter(e.data);
    std::uint64_t digest = 14695981039346656037ull, word;
    for (const double& d : e.data) {
        std::memcpy(&word, &d, sizeof word);
        digest = (digest ^ word) * 1099511628211ull;
    }
    return {result, e.data[4], e.data[5], e.data[6], digest};
}

TEST_F(Reliability, ThreadsRacingFromTheFirstCallMatchTheSameCallsOneAtATime) {
    struct Case {
        const char* what;
        fixture::BinValues (*makeBin)(int);
        int threads, calls;
        double (*angle)(int);
        double (*azimuth)(int);
        double (*seed)(int);
    } cases[] = {
        {"even", [](int) { return fixture::EvenBin(); }, 8, 16000,
         [](int i) { return (i * 7 % 215) / 10.0; },  // 0 to 21.4 degrees
         [](int i) { return i * 37.0; }, [](int i) { return i * 2654435761.0; }},
        {"skewed", fixture::SkewedBin, 16, 1600000,
         [](int i) { return (i * 37 % 2150) / 100.0; },  // 0 to 21.49 degrees
         [](int) { return 25.0; }, [](int i) { return i * 2654435761.0 + 99.0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.what << " tables");
        fs::remove_all(base);
        fixture::WriteTableSet(base, c.makeBin);
        auto event = [&](int i) { return ScatterEvent(base, c.angle(i), c.azimuth(i), c.seed(i)); };

        // One at a time, on one copy of the module
        probe::Plugin sequentialModule = LoadFreshModule(std::string("sequential-") + c.what);
        std::vector<CallRecord> sequential(c.calls), threaded(c.calls);
        for (int i = 0; i < c.calls; ++i) sequential[i] = Record(sequentialModule, event(i));

        // All threads at once on another copy, whose first calls race to load
        probe::Plugin racingModule = LoadFreshModule(std::string("racing-") + c.what);
        auto race = [&] {
            std::atomic<int> ready{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < c.threads; ++t)
                threads.emplace_back([&, t] {
                    ready.fetch_add(1);
                    while (ready.load() < c.threads) std::this_thread::yield();
                    for (int i = t; i < c.calls; i += c.threads) threaded[i] = Record(racingModule, event(i));
                });
            for (std::thread& t : threads) t.join();
        };
#ifdef __linux__
        EXPECT_EQ(CountTableOpens(base + "/KTZ", race), 5) << "each of the five files is read once";
#else
        race();
#endif
        int served = 0;
        for (int i = 0; i < c.calls; ++i) {
            ASSERT_TRUE(sequential[i] == threaded[i]) << "call " << i;
            served += sequential[i].result == 0;
        }
        EXPECT_GT(served, c.calls * 9 / 10);
    }
}

#ifdef _WIN32
// The index TlsAlloc hands out next, given straight back.
static DWORD NextTlsIndex() {
    DWORD index = TlsAlloc();
    TlsFree(index);
    return index;
}
#endif

TEST_F(Reliability, ThreeThousandLoadCallUnloadCyclesLeaveNothingBehind) {
    // One copy of the module, loaded afresh in every cycle
    fs::path original = fs::path(probe::ExecutableDirectory()) / probe::PluginFileName;
    fs::path copy = dir / ("module-cycles" + original.extension().string());
    fs::copy_file(original, copy, fs::copy_options::overwrite_existing);
    Outcome expected = Call(LoadFreshModule("reference"), base, 10.0, 5);
    ASSERT_EQ(expected.result, 0);

    // Load, call, unload; with a second thread, both call at once so that
    // one of them waits on the other's load
    auto cycle = [&](bool secondThread) {
        probe::Plugin p;
        std::string error;
        if (!probe::LoadPlugin(copy.string(), &p, &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        Outcome first, second = expected;
        if (secondThread) {
            std::atomic<int> ready{0};
            std::thread other([&] {
                ready.fetch_add(1);
                while (ready.load() < 2) std::this_thread::yield();
                second = Call(p, base, 10.0, 5);
            });
            ready.fetch_add(1);
            while (ready.load() < 2) std::this_thread::yield();
            first = Call(p, base, 10.0, 5);
            other.join();
        } else {
            first = Call(p, base, 10.0, 5);
        }
        probe::UnloadPlugin(&p);
        return first == expected && second == expected;
    };

    // One cycle first, so that the test's own runtime has taken what it needs
    ASSERT_TRUE(cycle(true));
#ifdef _WIN32
    DWORD tlsBefore = NextTlsIndex();
#endif
    int failed = 0;
    for (int i = 0; i < 3000; ++i) {
        if (!cycle(i % 10 == 0) && ++failed <= 3) ADD_FAILURE() << "cycle " << i << " was not served as expected";
    }
    EXPECT_EQ(failed, 0);
#ifdef _WIN32
    EXPECT_EQ(NextTlsIndex(), tlsBefore) << "the cycles took thread-local storage indices";
#elif defined(__linux__)
    void* still = dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr) << "the module stayed loaded after dlclose";
    if (still != nullptr) dlclose(still);
#endif
}
