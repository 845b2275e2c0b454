// The shared load: threads that wait for another thread's load must sleep.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <time.h>
#endif

#include "tables/SharedStore.h"

using namespace mvt;
using namespace std::chrono_literals;

// CPU seconds used so far by every thread of this process.
static double ProcessCpuSeconds() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto ticks = [](const FILETIME& t) { return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return (ticks(kernel) + ticks(user)) * 1e-7;
#else
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
#endif
}

// A file reader beneath the shared load that takes as long as the test
// wants: it sleeps until released, and then reports a complete store.
static std::atomic<bool> slowLoadEntered{false}, slowLoadReleased{false};
static std::atomic<int> slowLoads{0};
static bool LoadSlowly(BinStore*, const void*) {
    slowLoads.fetch_add(1);
    slowLoadEntered.store(true);
    while (!slowLoadReleased.load()) std::this_thread::sleep_for(20ms);
    return true;
}

static SharedStore slowStore;

TEST(SharedStore, ThreadsWaitingOnASlowLoadSleep) {
    const char base[BaseDirectoryBytes] = "unused";
    const BinStore* results[9] = {nullptr};

    // One thread starts the load and stays in the reader
    std::thread loader([&] { results[0] = AcquireSharedStore(&slowStore, base, LoadSlowly); });
    while (!slowLoadEntered.load()) std::this_thread::sleep_for(1ms);

    // Eight more ask for the store while the load is under way
    std::atomic<int> started{0};
    std::vector<std::thread> waiters;
    for (int t = 1; t <= 8; ++t)
        waiters.emplace_back([&, t] {
            started.fetch_add(1);
            results[t] = AcquireSharedStore(&slowStore, base, LoadSlowly);
        });
    while (started.load() < 8) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(200ms);

    // Over one second of waiting, all nine threads together stay near idle
    double before = ProcessCpuSeconds();
    auto wallStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1s);
    double cpu = ProcessCpuSeconds() - before;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    slowLoadReleased.store(true);
    loader.join();
    for (std::thread& t : waiters) t.join();

    EXPECT_LT(cpu, 0.05 * wall) << cpu << " CPU seconds in " << wall << " s of waiting";
    EXPECT_EQ(slowLoads.load(), 1) << "the waiters found the store loaded";
    for (const BinStore* r : results) EXPECT_EQ(r, &slowStore.store);
}

// A reader that fails the first time it is asked, then succeeds.
static std::atomic<int> flakyLoads{0};
static bool LoadOnSecondTry(BinStore*, const void*) { return flakyLoads.fetch_add(1) > 0; }
static SharedStore flakyStore;

TEST(SharedStore, AFailedLoadIsTriedAgainAndALoadedStoreIsNeverReloaded) {
    const char base[BaseDirectoryBytes] = "unused";
    EXPECT_EQ(AcquireSharedStore(&flakyStore, base, LoadOnSecondTry), nullptr);
    EXPECT_EQ(AcquireSharedStore(&flakyStore, base, LoadOnSecondTry), &flakyStore.store);
    EXPECT_EQ(AcquireSharedStore(&flakyStore, base, LoadOnSecondTry), &flakyStore.store);
    EXPECT_EQ(flakyLoads.load(), 2);
}
