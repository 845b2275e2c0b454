// Interrupts.h - Ctrl-C and termination requests, taken as a request to stop.
//
// The whole program shares one record of them. CatchInterrupts installs the
// handlers and forgets any interrupt recorded before; from then on an
// interrupt only sets the record, and the work that is running looks at it
// between its steps (InterruptRequested, or StopIfInterrupted, which throws),
// puts back what it must and stops. The program's exit status is then 130.
//
//   InterruptMode::StopOnce  Ctrl-C is recorded once; a second one ends the
//                            program at once, for a user who will not wait
//                            (a trace reports the rays traced so far).
//   InterruptMode::DeferAll  Ctrl-C and termination requests are recorded
//                            however often they come, so that a write of
//                            several files is never cut between two steps.
//
// On POSIX the signals are SIGINT, SIGTERM and SIGHUP (a closed terminal),
// all taken as Ctrl-C; on
// Windows the console's Ctrl-C and Ctrl-Break, and SIGINT and SIGTERM as
// raise() sends them. The handlers only store to a lock-free atomic.
#pragma once

#include <stdexcept>
#include <string>

namespace probe {

constexpr int InterruptedStatus = 130;

enum class InterruptMode { StopOnce, DeferAll };

// Record interrupts from now on, as `mode` says, and forget any recorded before.
void CatchInterrupts(InterruptMode mode);

// Let the next interrupt end the program again, and forget any recorded.
void ReleaseInterrupts();

// Whether an interrupt was recorded since CatchInterrupts.
bool InterruptRequested();

// Record an interrupt from code, as a test or a caller that stops the work does.
void RequestInterrupt();

// What work throws between steps once an interrupt has been recorded.
struct Interrupted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// End this process at once, as SIGKILL would: no handler, no clean-up. For test hooks.
[[noreturn]] void EndProcessAbruptly();

// Throw Interrupted, saying `what` was stopped, if an interrupt was recorded.
void StopIfInterrupted(const std::string& what);

}  // namespace probe
