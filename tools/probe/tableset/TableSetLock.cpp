#include "tools/probe/tableset/TableSetLock.h"
#include "tools/probe/system/FormatNumbers.h"
#include "tools/probe/system/OutputFile.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace probe {

// Why the lock on `path` is not to be had, from what its file says and whether
// readers hold it; empty if it has just been let go.
static std::string WhoHolds(const fs::path& path, LockKind wanted) {
    // Readers, if a shared lock can be had alongside the holders
    if (wanted == LockKind::Exclusive) {
        try {
            FileLock shared = FileLock::TryTake(path, LockKind::Shared, false);
            if (shared.held()) {
                shared.Release();
                if (FileLock::TryTake(path, LockKind::Exclusive, false).held()) return "";
                return "a scatter-probe check, trace or report is reading it";
            }
        } catch (const fs::filesystem_error&) {
        }
    }
    // A writer writes its line just after it takes the lock: until then the file is empty or the last one's
    std::string text = ReadTextStart(path, 200);
    for (int i = 0; i < 50 && !ProcessInTextIsRunning(text); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        text = ReadTextStart(path, 200);
    }
    if (!ProcessInTextIsRunning(text)) text.clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return "another scatter-probe tables run is writing it" + (text.empty() ? std::string() : " (" + text + ")");
}

// Take the lock, trying again until `waitSeconds` have passed. A lock file
// that another run removed while this one waited for it (a run that made
// the folder and failed) is no longer the set's: it is taken afresh.
static FileLock TakeWaiting(const fs::path& base, LockKind kind, double waitSeconds, bool create) {
    using Clock = std::chrono::steady_clock;
    fs::path path = base / LockFileName;
    Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(waitSeconds));
    for (;;) {
        // The folder is made again if the run that made it failed and removed it meanwhile
        if (create) fs::create_directories(base);
        FileLock lock = FileLock::TryTake(path, kind, create);
        if (lock.held() && lock.IsFileAt(path)) return lock;
        if (!lock.held() && Clock::now() >= deadline) {
            std::string verb = kind == LockKind::Exclusive ? "write" : "read";
            // After a wait, say that it was waited and the other run still holds the set
            if (std::string who = WhoHolds(path, kind); !who.empty())
                throw std::runtime_error(
                    base.string() + ": cannot " + verb + " the table set now: " + who +
                    (waitSeconds > 0.0
                         ? FormatNumbers(". Waited %g s (--wait) and that run still holds the set: give a longer "
                                         "--wait, or run again after it ends",
                                         waitSeconds)
                         : std::string(". Try again when that run has ended, or give --wait SECONDS to wait for it")));
            continue;
        }
        lock.Release();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TableSetLock TableSetLock::ForWriting(const fs::path& base, double waitSeconds) {
    TableSetLock held;
    held.base_ = base;
    held.created_ = FindFirstMissingFolder(base);
    fs::create_directories(base);
    try {
        held.lock_ = TakeWaiting(base, LockKind::Exclusive, waitSeconds, true);
    } catch (...) {
        // The folder is the other run's now, whoever made it
        held.created_.clear();
        throw;
    }
    held.lock_.WriteText(ThisProcessText() + "\n");
    return held;
}

TableSetLock TableSetLock::ForReading(const fs::path& base, double waitSeconds) {
    TableSetLock held;
    std::error_code error;
    // A folder that is no table set gets no lock file
    bool set = fs::exists(base / LockFileName, error) || fs::is_directory(base / "KTZ", error);
    if (!set) return held;
    try {
        held.lock_ = TakeWaiting(base, LockKind::Shared, waitSeconds, true);
    } catch (const fs::filesystem_error&) {
        // Neither openable nor creatable: a read-only medium, which no run can be writing
    }
    return held;
}

TableSetLock::~TableSetLock() {
    if (created_.empty()) return;
    // Only what this run made goes: the lock file, and then the folders, while nothing else is in them
    std::error_code error;
    for (fs::directory_iterator it(base_, error), end; !error && it != end; it.increment(error))
        if (it->path().filename() != LockFileName) return;
    if (error) return;
    fs::remove(base_ / LockFileName, error);
    if (!error) RemoveEmptyFoldersUpTo(base_, created_);
}

}  // namespace probe
