/*
 * Gathers the identity of a module file: DescribeModule makes the path absolute, hashes the file
 * and asks ReadVersionResource for its version, which is empty off Windows or where a lookup
 * fails.
 */
#include "tools/probe/report/ModuleInfo.h"

#include "tools/probe/system/Sha256.h"

#ifdef _WIN32
#include <windows.h>

#include <vector>
#endif

namespace probe {

namespace {

std::string ReadVersionResource([[maybe_unused]] const std::filesystem::path& module) {
#ifdef _WIN32
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(module.c_str(), &ignored);
    if (size == 0) return {};
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(module.c_str(), 0, size, data.data())) return {};
    // Will point into data, so it must not be used after data is gone.
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || length < sizeof *info)
        return {};
    // Each 32-bit half packs two 16-bit numbers: 0x00010002 and 0x00030004 give 1.2.3.4.
    return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
#else
    return {};
#endif
}

}  // namespace

ModuleInfo DescribeModule(const std::filesystem::path& module) {
    ModuleInfo info;
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(module, error);
    // Where no absolute path can be formed, the path is kept as given.
    info.path = (error ? module : absolute).string();
    info.sha256 = Sha256OfFile(module);
    info.version = ReadVersionResource(module);
    return info;
}

}  // namespace probe
