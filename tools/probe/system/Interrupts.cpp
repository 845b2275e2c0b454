#include "tools/probe/system/Interrupts.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace probe {

// Stored from signal handlers and, on Windows, from the console's own thread
static std::atomic<bool> requested{false};
static std::atomic<InterruptMode> catching{InterruptMode::StopOnce};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<InterruptMode>::is_always_lock_free,
              "signal handlers may only touch lock-free atomics");

// Record one interrupt; false when it must end the program instead (a second in StopOnce).
static bool RecordInterrupt() {
    bool second = requested.exchange(true);
    return !(second && catching.load() == InterruptMode::StopOnce);
}

extern "C" void OnInterruptSignal(int signal) {
    RecordInterrupt();
    // StopOnce leaves the next Ctrl-C to end the program; some C libraries
    // reset a handler once it has run, so DeferAll installs it again
    std::signal(signal, catching.load() == InterruptMode::DeferAll ? OnInterruptSignal : SIG_DFL);
}

#ifdef _WIN32
static bool consoleHandlerInstalled = false;

static BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (RecordInterrupt()) return TRUE;
    // Passed on, through the C library's handler, to the default one, which ends the process
    std::signal(SIGINT, SIG_DFL);
    return FALSE;
}
#endif

void CatchInterrupts(InterruptMode mode) {
    catching.store(mode);
    requested.store(false);
    std::signal(SIGINT, OnInterruptSignal);
    // A termination request and a closed terminal (SIGHUP) are taken as Ctrl-C
    std::signal(SIGTERM, OnInterruptSignal);
#ifdef SIGHUP
    std::signal(SIGHUP, OnInterruptSignal);
#endif
#ifdef _WIN32
    // After the C library's own console handler, so that this one is asked first
    if (!consoleHandlerInstalled) consoleHandlerInstalled = SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
#endif
}

void ReleaseInterrupts() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
#ifdef SIGHUP
    std::signal(SIGHUP, SIG_DFL);
#endif
    catching.store(InterruptMode::StopOnce);
    requested.store(false);
#ifdef _WIN32
    if (consoleHandlerInstalled) consoleHandlerInstalled = SetConsoleCtrlHandler(OnConsoleControl, FALSE) == 0;
#endif
}

bool InterruptRequested() { return requested.load(); }

void RequestInterrupt() { requested.store(true); }

void EndProcessAbruptly() {
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), 137);
#else
    std::raise(SIGKILL);
#endif
    std::_Exit(137);
}

void StopIfInterrupted(const std::string& what) {
    if (requested.load()) throw Interrupted("interrupted: " + what);
}

}  // namespace probe
