// FileLock.h - a lock on a file that the system releases when its holder
// ends, however it ends, and durable writes (the data on disk before a step
// that relies on it).
//
// On POSIX the lock is flock() on the whole file; on Windows it is
// LockFileEx on one byte far past the file's text, so that the text (who
// holds the lock) stays readable by the others while it is held.
#pragma once

#include <filesystem>
#include <string>

namespace probe {

enum class LockKind { Shared, Exclusive };

class FileLock {
public:
    FileLock() = default;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // Take the lock on `path` without waiting; creates the file when `create`.
    // Returns a lock that is not held (held() false) when another process
    // holds it in a way that excludes `kind`; throws std::filesystem_error
    // when the file cannot be opened or created (a read-only medium, a
    // missing folder), with the system's reason.
    static FileLock TryTake(const std::filesystem::path& path, LockKind kind, bool create);

    bool held() const;
    // Whether the file held is still the one at `path` (not removed or replaced
    // since it was opened); always true on Windows, where the lock file is
    // opened so that it cannot be removed while held open.
    bool IsFileAt(const std::filesystem::path& path) const;
    // Replace the file's text by `text`, synced to disk (the holder's own words).
    void WriteText(const std::string& text);
    // Let go of the lock (the file stays).
    void Release();

private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// The first `most` bytes of the file at `path`, or "" if it cannot be read.
std::string ReadTextStart(const std::filesystem::path& path, std::size_t most = 512);

// This process's id and the time it started, as one line of text:
// "process 1234, started 2026-12-20 15:47:11 UTC".
std::string ThisProcessText();

// Whether SyncFile and SyncFolder write to disk (the default). Tests that write
// thousands of sets in one process, where no power is cut, turn it off.
void SetSyncToDisk(bool sync);

// Whether the process whose line ThisProcessText wrote in `text` is running;
// true where that cannot be told.
bool ProcessInTextIsRunning(const std::string& text);

// Write `path`'s data and its folder entry to disk: fsync on POSIX,
// FlushFileBuffers on Windows. Throws std::runtime_error naming the file.
void SyncFile(const std::filesystem::path& path);
// Write a folder's entries (names created, renamed or removed in it) to disk.
// Windows has no such call for folders, nor needs it; there this does nothing.
void SyncFolder(const std::filesystem::path& folder);

}  // namespace probe
