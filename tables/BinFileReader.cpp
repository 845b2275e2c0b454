#include "BinFileReader.h"

#include <cstddef>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mvt {

#ifdef _WIN32

bool ReadBinFile(const char* path, BinTables* bin) {
    // Open without waiting on anything; a folder cannot be opened this way
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;

    // Read only from a file on disk: never a pipe, a console or another device
    BY_HANDLE_FILE_INFORMATION info;
    bool regular = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
                   (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;

    // Fill the bin's bytes, taking as many reads as the system needs
    char* bytes = reinterpret_cast<char*>(bin);
    std::size_t filled = 0;
    while (regular && filled < BinFileBytes) {
        DWORD got = 0;
        if (!ReadFile(file, bytes + filled, static_cast<DWORD>(BinFileBytes - filled), &got, nullptr) || got == 0)
            break;
        filled += got;
    }
    CloseHandle(file);
    return regular && filled == BinFileBytes;
}

#else

bool ReadBinFile(const char* path, BinTables* bin) {
    // Open without blocking, so that a pipe with no writer cannot hold the call
    int file = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file < 0) return false;

    // Read only from a regular file
    struct stat info;
    bool regular = fstat(file, &info) == 0 && S_ISREG(info.st_mode);

    // Fill the bin's bytes, taking as many reads as the system needs
    char* bytes = reinterpret_cast<char*>(bin);
    std::size_t filled = 0;
    while (regular && filled < BinFileBytes) {
        ssize_t got = read(file, bytes + filled, BinFileBytes - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    close(file);
    return regular && filled == BinFileBytes;
}

#endif

}  // namespace mvt
