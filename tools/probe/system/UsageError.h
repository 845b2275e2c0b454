// UsageError.h - the exception for an option the user got wrong.
//
// Whatever finds such a fault throws UsageError with the message in the
// user's terms ("--rays 2.5: give a whole number ..."), at any layer: a
// source's own check of its parameters as well as a subcommand's check of
// its options. RunReportingFailures (commands/CommandLine.h) reports it as
// a usage error, exit status ExitUsage, so no caller catches and rethrows it.
#pragma once

#include <stdexcept>

namespace probe {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace probe
