// ExitStatus.h - the exit statuses every subcommand ends with.
#pragma once

#include "tools/probe/system/Interrupts.h"

namespace probe {

constexpr int ExitDone = 0;
constexpr int ExitFailed = 1;  // a faulty input, a failed step, or a verdict that fails
constexpr int ExitUsage = 2;   // an option is wrong
constexpr int ExitInterrupted = InterruptedStatus;  // stopped by Ctrl-C or a termination request

}  // namespace probe
