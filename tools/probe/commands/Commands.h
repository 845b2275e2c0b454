// Commands.h - the subcommands of scatter-probe, each a run function over its
// own command line (argv[0] is the subcommand's name), returning the exit status.
//
// Each lives in a file of its own here: its options, their checks, and the run.
// They share CommandLine.h: one parse, one usage-error path, one failure path.
#pragma once

namespace probe {

int TablesCommand(int argc, char** argv);
int CheckCommand(int argc, char** argv);
int TraceCommand(int argc, char** argv);
int ReportCommand(int argc, char** argv);
int DemoCommand(int argc, char** argv);
int FitCommand(int argc, char** argv);

}  // namespace probe
