// PluginLoader.h - load the scatter plug-in as the host does.
//
// The module is opened by path with the platform's dynamic loader and its
// two entry points are found by name; nothing else of it is linked or
// known. Used by scatter-probe and by the tests that drive the module.
//
// Paths are narrow text in the process's code page: bytes natively, and on
// Windows UTF-8 in every program of this project that uses the loader, as
// its manifest sets (cmake/Utf8CodePage.cmake), so that a module or program
// in a folder named outside the system's code page is found all the same.
#pragma once

#include <string>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace probe {

using ParamNamesFunction = int (*)(char*);
using ScatterFunction = int (*)(double*);

struct Plugin {
    void* handle = nullptr;
    ParamNamesFunction paramNames = nullptr;
    ScatterFunction scatter = nullptr;
};

#ifdef _WIN32
inline constexpr const char* PluginFileName = "MVT93627XY.dll";
#else
inline constexpr const char* PluginFileName = "MVT93627XY.so";
#endif

inline void UnloadPlugin(Plugin* plugin);

#ifdef _WIN32
// The module's path for the wide loader. Past the 260 characters that short
// paths allow (a package unzipped deep in a user's folders), the path is made
// full and given the extended-length prefix, "\\?\C:\..." or
// "\\?\UNC\server\...", which the system takes as it stands; a shorter one
// is passed as given.
inline std::wstring WideModulePath(const std::string& path) {
    int chars = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    if (chars <= 0) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(chars), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), chars);
    wide.resize(static_cast<std::size_t>(chars) - 1);
    DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (length == 0) return wide;
    std::wstring full(length, L'\0');
    length = GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
    full.resize(length);
    // Short, or already extended or a device path: as it stands
    if (full.size() < MAX_PATH || full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) return wide;
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC" + full.substr(1);
    return L"\\\\?\\" + full;
}
#endif

// Open the module at `path` and find both entry points. On failure returns
// false with a message in `error` and `plugin` empty.
inline bool LoadPlugin(const std::string& path, Plugin* plugin, std::string* error) {
    *plugin = Plugin{};
#ifdef _WIN32
    HMODULE module = LoadLibraryW(WideModulePath(path).c_str());
    if (module == nullptr) {
        *error = "cannot load " + path + " (Windows error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    auto find = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(module, name)); };
    plugin->handle = module;
#else
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* reason = dlerror();
        *error = "cannot load " + path + ": " + (reason ? reason : "unknown error");
        return false;
    }
    auto find = [&](const char* name) { return dlsym(module, name); };
    plugin->handle = module;
#endif
    plugin->paramNames = reinterpret_cast<ParamNamesFunction>(find("UserParamNames"));
    plugin->scatter = reinterpret_cast<ScatterFunction>(find("UserScatterDefinition"));
    if (plugin->paramNames == nullptr || plugin->scatter == nullptr) {
        *error = path + " is not a scatter plug-in: it lacks " +
                 (plugin->paramNames == nullptr ? "UserParamNames" : "UserScatterDefinition");
        UnloadPlugin(plugin);
        return false;
    }
    return true;
}

inline void UnloadPlugin(Plugin* plugin) {
    if (plugin->handle != nullptr) {
#ifdef _WIN32
        FreeLibrary(static_cast<HMODULE>(plugin->handle));
#else
        dlclose(plugin->handle);
#endif
    }
    *plugin = Plugin{};
}

// The folder that holds the running program, where the module is built.
inline std::string ExecutableDirectory() {
    char path[4096] = {0};
#ifdef _WIN32
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
    std::string full(path, length);
    return full.substr(0, full.find_last_of("\\/"));
#else
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    std::string full(path, length > 0 ? static_cast<size_t>(length) : 0);
    return full.substr(0, full.find_last_of('/'));
#endif
}

}  // namespace probe
