// TableSetLock.h - one writer of a table set at a time, and no reader while
// it is being replaced.
//
// The lock is the hidden file DIR/.scatter-probe.lock, the one file the tool
// adds to a set's base directory besides its own. `tables` creates it (and
// DIR, when DIR is new) and holds it exclusively for its whole run, with its
// process id and start time written in it; `check`, `trace` and `report` hold
// it shared. The file is kept afterwards: removing it could let two runs each
// hold a lock on a different file of that name. The system lets go of the
// lock when its holder ends, however it ends.
#pragma once

#include <filesystem>
#include <string>

#include "tools/probe/system/FileLock.h"

namespace probe {

namespace fs = std::filesystem;

constexpr const char* LockFileName = ".scatter-probe.lock";

class TableSetLock {
public:
    TableSetLock() = default;
    TableSetLock(TableSetLock&&) noexcept = default;
    TableSetLock& operator=(TableSetLock&&) noexcept = default;
    // Folders this lock's run created and did not keep are removed, the lock still held, with the lock file:
    // only while they hold nothing else (a file a user put there meanwhile keeps them, and the lock file).
    ~TableSetLock();

    // Hold the set in `base` alone, creating `base` if it is new, waiting up
    // to `waitSeconds` for another run to end. Throws std::runtime_error
    // naming the other run when it does not end in time.
    static TableSetLock ForWriting(const fs::path& base, double waitSeconds);

    // Hold the set in `base` shared, so that no `tables` replaces it while it
    // is read. Where the lock file cannot be opened or created (a read-only
    // medium), the set is read without the lock: nothing could write it.
    static TableSetLock ForReading(const fs::path& base, double waitSeconds);

    // Keep the folders this run created: the set was written.
    void KeepFolders() { created_.clear(); }

private:
    FileLock lock_;
    fs::path base_;     // the set's folder
    fs::path created_;  // the topmost folder ForWriting created, if any
};

}  // namespace probe
