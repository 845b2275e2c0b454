// OwnConsole.h - a tool started by a double click keeps its window open until
// the user has read it.
//
// Started from Explorer, the tool gets a console of its own, which closes the
// moment it exits: the demonstration it runs would flash past. Windows tells
// this case apart by the processes attached to the console: the tool alone
// (GetConsoleProcessList gives 1) means nobody else, no shell, is there to
// show what it printed. Then, and only when it was given no arguments, the
// tool asks for Enter before it ends, on every way out of main. Run from a
// shell, or off Windows, it never waits.
#pragma once

#include <iostream>
#include <string>

// The console's other half, and <windows.h> on Windows
#include "tools/probe/system/Utf8Console.h"

namespace probe {

// The rule: no arguments, and the console holds this process alone.
inline bool ShouldWaitForEnter(int argc, unsigned long consoleProcesses) { return argc <= 1 && consoleProcesses == 1; }

// The processes attached to this process's console; 0 without one, or off Windows.
inline unsigned long ConsoleProcesses() {
#ifdef _WIN32
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2);
#else
    return 0;
#endif
}

// Held for the life of main: on the way out, waits for Enter if the rule says so.
class WaitInOwnConsole {
public:
    explicit WaitInOwnConsole(int argc) : wait_(ShouldWaitForEnter(argc, ConsoleProcesses())) {}
    ~WaitInOwnConsole() {
        if (!wait_) return;
        std::cout << "\nPress Enter to close this window." << std::flush;
        std::string line;
        std::getline(std::cin, line);
    }
    WaitInOwnConsole(const WaitInOwnConsole&) = delete;
    WaitInOwnConsole& operator=(const WaitInOwnConsole&) = delete;

private:
    bool wait_;
};

}  // namespace probe
