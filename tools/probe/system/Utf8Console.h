// Utf8Console.h - the tool's UTF-8 text shown as such in a Windows console.
//
// The tool writes UTF-8 (its process code page is UTF-8, set by its
// manifest), but a console shows bytes in its own output code page, the
// system's OEM one unless changed, so a path named in letters outside it
// would print garbled. While the tool runs the console's output code page is
// UTF-8; the one it had is put back when the tool ends, by returning or by
// Ctrl-C or the console closing, so the user's console is left as it was.
// Output to a file or a pipe is UTF-8 either way, and nothing is done off
// Windows.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>
#endif

namespace probe {

#ifdef _WIN32
// The console's output code page before the tool set UTF-8; 0 while it is unchanged.
inline UINT ConsoleCodePageBefore = 0;

inline void RestoreConsoleCodePage() {
    if (ConsoleCodePageBefore != 0) SetConsoleOutputCP(ConsoleCodePageBefore);
}

// Put the code page back on Ctrl-C, Ctrl-Break or the console closing, then
// let the next handler act as it would have.
inline BOOL WINAPI RestoreConsoleOnEvent(DWORD) {
    RestoreConsoleCodePage();
    return FALSE;
}
#endif

// Show UTF-8 output in the console, if there is one, until the program ends.
inline void ShowUtf8InConsole() {
#ifdef _WIN32
    UINT before = GetConsoleOutputCP();
    if (before == 0 || before == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
    ConsoleCodePageBefore = before;
    std::atexit(RestoreConsoleCodePage);
    SetConsoleCtrlHandler(RestoreConsoleOnEvent, TRUE);
#endif
}

}  // namespace probe
