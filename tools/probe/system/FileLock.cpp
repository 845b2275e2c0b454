/*
 * Holds a lock by keeping a file open: TryTake opens the file and asks for the lock, and the
 * returned object owns the handle or descriptor until Release, which the destructor also calls.
 * WriteText needs an exclusive lock, since a shared one opens the file for reading only. A holder
 * can write ThisProcessText into the file; others read it with ReadTextStart and pass it to
 * ProcessInTextIsRunning. SyncFile and SyncFolder obey one switch for the whole process, which
 * WriteText does not consult.
 */
#include "tools/probe/system/FileLock.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace probe {

namespace fs = std::filesystem;

static std::atomic<bool> syncToDisk{true};

void SetSyncToDisk(bool sync) { syncToDisk.store(sync); }

// When this process started, as near as the program can tell: its static initialisation
static const std::time_t processStart = std::time(nullptr);

#ifdef _WIN32
// The locked byte lies past any text the file will hold
constexpr DWORD LockedByteLow = 0, LockedByteHigh = 1;  // offset 2^32

// The source is emptied, so that its destructor does not let go of the lock that has moved here.
FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        // A lock already held here is let go first, or its handle would leak and the file stay
        // locked. The test above keeps a self-assignment from releasing its own lock.
        Release();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}
FileLock::~FileLock() { Release(); }
bool FileLock::held() const { return handle_ != nullptr; }
bool FileLock::IsFileAt(const fs::path&) const { return true; }

FileLock FileLock::TryTake(const fs::path& path, LockKind kind, bool create) {
    DWORD access = GENERIC_READ | (kind == LockKind::Exclusive ? GENERIC_WRITE : 0);
    // Not shared for deletion: the lock file is not removed while anyone holds it open
    HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw fs::filesystem_error("cannot open", path, std::error_code(int(GetLastError()), std::system_category()));
    OVERLAPPED at{};
    at.Offset = LockedByteLow;
    at.OffsetHigh = LockedByteHigh;
    // Without LOCKFILE_FAIL_IMMEDIATELY the call would wait for the other holder.
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (kind == LockKind::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    FileLock lock;
    // If the lock is refused, the handle is closed here and the object returned stays empty, so
    // callers must ask held().
    if (LockFileEx(h, flags, 0, 1, 0, &at)) lock.handle_ = h;
    else CloseHandle(h);
    return lock;
}

void FileLock::WriteText(const std::string& text) {
    HANDLE h = static_cast<HANDLE>(handle_);
    LARGE_INTEGER zero{};
    DWORD written = 0;
    // The order matters: SetEndOfFile cuts the file at the current position, so the pointer goes
    // to the start first, and the new text is then written from there.
    if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h) ||
        !WriteFile(h, text.data(), DWORD(text.size()), &written, nullptr) || written != text.size())
        throw std::runtime_error("cannot write the lock file");
    FlushFileBuffers(h);
}

void FileLock::Release() {
    if (!handle_) return;
    HANDLE h = static_cast<HANDLE>(handle_);
    // Unlocking must name the same offset and length that TryTake locked.
    OVERLAPPED at{};
    at.Offset = LockedByteLow;
    at.OffsetHigh = LockedByteHigh;
    UnlockFileEx(h, 0, 1, 0, &at);
    CloseHandle(h);
    handle_ = nullptr;
}

void SyncFile(const fs::path& path) {
    if (!syncToDisk.load()) return;
    // FlushFileBuffers needs a handle opened for writing, though nothing is written here.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool synced = h != INVALID_HANDLE_VALUE && FlushFileBuffers(h);
    // Read before CloseHandle, which may replace the error.
    DWORD error = GetLastError();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!synced)
        throw std::runtime_error("cannot write " + path.string() + " to disk (" +
                                 std::system_category().message(int(error)) + ")");
}

void SyncFolder(const fs::path&) {}

#else

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        Release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}
FileLock::~FileLock() { Release(); }
bool FileLock::held() const { return fd_ >= 0; }

// flock belongs to the opened file, not to its name. If the name was removed and created anew,
// another process can lock the new file while this one still holds the old, so device and inode
// are compared. Where either file cannot be examined, as when no lock is held, the answer is
// false.
bool FileLock::IsFileAt(const fs::path& path) const {
    struct stat held{}, named{};
    return ::fstat(fd_, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

FileLock FileLock::TryTake(const fs::path& path, LockKind kind, bool create) {
    // O_CLOEXEC keeps a program started from this process from inheriting the descriptor, which
    // would keep the lock alive after Release.
    int flags = (kind == LockKind::Exclusive ? O_RDWR : O_RDONLY) | O_CLOEXEC | (create ? O_CREAT : 0);
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) throw fs::filesystem_error("cannot open", path, std::error_code(errno, std::generic_category()));
    FileLock lock;
    int how = (kind == LockKind::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    int result;
    // A signal may break off the call before it has an answer, so that case alone is tried again.
    // Any other failure, including a lock held elsewhere, gives an object that is not held.
    do result = ::flock(fd, how);
    while (result != 0 && errno == EINTR);
    if (result == 0) lock.fd_ = fd;
    else ::close(fd);
    return lock;
}

void FileLock::WriteText(const std::string& text) {
    // The old text is cut off first, so that a shorter new one leaves no tail of it. pwrite takes
    // its offset explicitly, so a second call also starts at 0, and a short write counts as a
    // failure.
    if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
        ::fsync(fd_) != 0)
        throw std::runtime_error(std::string("cannot write the lock file (") + std::strerror(errno) + ")");
}

void FileLock::Release() {
    if (fd_ < 0) return;
    ::close(fd_);  // closing the only descriptor lets go of the lock
    fd_ = -1;
}

// Shared by files and folders: fsync works on a descriptor opened for reading, and a folder cannot
// be opened for writing. `what` goes before the path in the message.
static void Sync(const fs::path& path, int flags, const char* what) {
    if (!syncToDisk.load()) return;
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    bool synced = fd >= 0 && ::fsync(fd) == 0;
    // Kept before close, which may change errno; it holds the reason of whichever call failed,
    // open or fsync.
    int error = errno;
    if (fd >= 0) ::close(fd);
    if (!synced)
        throw std::runtime_error("cannot write " + std::string(what) + path.string() + " to disk (" +
                                 std::strerror(error) + ")");
}

void SyncFile(const fs::path& path) { Sync(path, O_RDONLY, ""); }

void SyncFolder(const fs::path& folder) { Sync(folder, O_RDONLY | O_DIRECTORY, "the folder "); }

#endif

std::string ThisProcessText() {
    char when[64];
    std::tm utc = *std::gmtime(&processStart);  // called once, by one thread
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
#ifdef _WIN32
    long id = static_cast<long>(GetCurrentProcessId());
#else
    long id = static_cast<long>(::getpid());
#endif
    return "process " + std::to_string(id) + ", started " + when;
}

bool ProcessInTextIsRunning(const std::string& text) {
    long pid = 0;
    // Only the id is taken: "process 1234, started ..." gives 1234, and the start time is not
    // compared. Zero and negative ids are turned away because kill() would take them for process
    // groups.
    if (std::sscanf(text.c_str(), "process %ld,", &pid) != 1 || pid <= 0) return false;
#ifdef _WIN32
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    // Access denied means that the process exists but may not be opened, so it counts as running.
    if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    CloseHandle(h);
    return running;
#else
    // Signal 0 delivers nothing and only checks that the process exists. EPERM means it exists but
    // this user may not signal it.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

std::string ReadTextStart(const fs::path& path, std::size_t most) {
    std::ifstream in(path, std::ios::binary);
    std::string text(most, '\0');
    in.read(text.data(), static_cast<std::streamsize>(most));
    // Cuts the zero padding down to what was read; after a failed open that is nothing.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

}  // namespace probe
