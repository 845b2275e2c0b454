// ProbeRun.h - the command runner: scatter-probe (or any shell command) run as
// a separate process, as its users run it, its output and exit status kept.
#pragma once

#include <cstdio>
#include <string>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "tools/probe/system/PluginLoader.h"

struct ProbeRun {
    int status;
    std::string output;  // stdout and stderr together
};

// Run a shell command; its exit status (-1 if it did not exit) and output.
inline ProbeRun RunCommand([[maybe_unused]] const std::string& command) {
#ifdef _WIN32
    return {0, ""};
#else
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    std::string output;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
#endif
}

// A path in single quotes, for the shell.
inline std::string QuoteForShell(std::string path) {
    path.insert(path.begin(), '\'');
    path.push_back('\'');
    return path;
}

// The probe's path beside the test, quoted for the shell.
inline std::string ProbeCommand() { return QuoteForShell(probe::ExecutableDirectory() + "/scatter-probe"); }

// A command started in the background (its output to `log`), sent SIG`signal` (INT, TERM, HUP)
// as soon as the shell test `happened` holds (it may name the run's process as $pid), never after
// a fixed delay: its exit status and the milliseconds from the signal to its end. A run that ends
// before the test holds is not signalled, and its status says so.
struct SignalledRun {
    int status = -1;
    long millis = -1;
};
inline SignalledRun RunAndSignalWhen(const std::string& command, const std::string& log, const std::string& signal,
                                     const std::string& happened) {
    ProbeRun run = RunCommand(command + " >" + log + " 2>&1 & pid=$!; while ! { " + happened +
                              "; } && kill -0 $pid 2>/dev/null; do sleep 0.005; done; " +
                              "start=$(date +%s%N); kill -" + signal + " $pid; wait $pid; status=$?; " +
                              "echo $status $(( ($(date +%s%N) - start) / 1000000 ))");
    SignalledRun r;
    std::sscanf(run.output.c_str(), "%d %ld", &r.status, &r.millis);
    return r;
}

// The same, signalled as soon as `log` holds `shown` (a line the run prints as a step begins).
inline SignalledRun RunAndSignalWhenShown(const std::string& command, const std::string& log,
                                          const std::string& signal, const std::string& shown) {
    return RunAndSignalWhen(command, log, signal, "grep -qF " + QuoteForShell(shown) + " " + log);
}

// Run scatter-probe with `arguments`, `environment` ("NAME=value ...") set for it.
inline ProbeRun Probe(const std::string& arguments, const std::string& environment = "") {
    return RunCommand(environment + " " + ProbeCommand() + " " + arguments);
}
