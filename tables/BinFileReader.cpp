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

// Characters of a full path in wide form: the longest composed path made
// absolute below a deep current folder, with the extended-length prefix.
constexpr DWORD FullPathChars = 1024;

// Open `path` for reading. The narrow file functions stop at MAX_PATH (260)
// characters, far short of the longest composed path (399), so the path is
// made full in wide form and, when long, given the extended-length prefix,
// which the system takes as it stands: hence made full first.
static HANDLE OpenForReading(const char* path) {
    wchar_t wide[PathBytes];
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide, static_cast<int>(PathBytes)) <= 0)
        return INVALID_HANDLE_VALUE;
    constexpr wchar_t Prefix[] = L"\\\\?\\";
    constexpr wchar_t UncPrefix[] = L"\\\\?\\UNC";
    constexpr DWORD PrefixChars = 8;  // room for either prefix
    wchar_t full[PrefixChars + FullPathChars];
    wchar_t* name = full + PrefixChars;
    DWORD length = GetFullPathNameW(wide, FullPathChars, name, nullptr);
    if (length == 0 || length >= FullPathChars) return INVALID_HANDLE_VALUE;

    // Extend a long path: "\\?\C:\..." for a drive, "\\?\UNC\server\..." for a share
    if (length >= MAX_PATH) {
        bool share = name[0] == L'\\' && name[1] == L'\\';
        bool device = share && (name[2] == L'?' || name[2] == L'.') && name[3] == L'\\';
        if (share && !device) {
            name = name + 1 - (sizeof(UncPrefix) / sizeof(wchar_t) - 1);
            for (DWORD i = 0; UncPrefix[i] != L'\0'; ++i) name[i] = UncPrefix[i];
        } else if (!share) {
            name -= sizeof(Prefix) / sizeof(wchar_t) - 1;
            for (DWORD i = 0; Prefix[i] != L'\0'; ++i) name[i] = Prefix[i];
        }
    }
    return CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool ReadBinFile(const char* path, BinTables* bin) {
    // Open without waiting on anything; a folder cannot be opened this way
    HANDLE file = OpenForReading(path);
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
