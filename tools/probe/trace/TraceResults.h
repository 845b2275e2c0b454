// TraceResults.h - a trace's findings for a person and for scripts.
//
// The text report prints every figure with its standard error beside what
// the tables (and the source density) imply, marks those beyond the budget's
// threshold (the run's own, which it prints), gives the fits and the test of
// the percentile levels, and says plainly when no ray was scattered or no
// test was possible. TraceReportJson holds every figure the text prints, in
// one object, for `trace --json` and for any page that reuses it.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "tools/probe/system/ExitStatus.h"
#include "tools/probe/trace/Trace.h"

namespace probe {

// The trace's wording, written here once for the terminal, the JSON and the
// report page:
// - the tests judged together share one family-wise budget (TestBudget,
//   Statistics.h): a figure is marked beyond the budget's markZ standard errors, a
//   fit against the tables is a misfit, and the percentile levels depart,
//   where p, the chance of a departure at least this large were the rays to
//   follow that distribution exactly, is below the budget's perTestP;
//   `trace --strict` then fails (exit
//   ExitFailed, as when no ray scattered or a file is faulty). DescribeBudget
//   says so in one sentence;
// - the figures named "mean ..." are means, signed; the others are spreads
//   and shares;
// - the bin mix is one sentence, DescribeBinMix.
std::string DescribeBudget(const TestBudget& budget);
bool IsMeanFigure(const Figure& figure);
// Which bins served the rays and at what odds: "all rays from bin 101 (0°)",
// or "bins 101 (0°) and 201 (5°): 50.00 % from 201 expected, 49.87 % ± 0.21 %
// measured" (or why the share could not be measured).
std::string DescribeBinMix(const TraceReport& report);
// The test of the percentile levels in one sentence: the level that departs
// most, its traced share and the tables' (on which side of it on its axis),
// z, and p over the count of levels; or why no test was made.
std::string DescribeLevelTest(const TraceReport& report);

// The shortest decimal that reads back as the same double ("20.0000001", "5").
std::string FormatShortest(double value);
// Decimals that show a standard error with two significant digits, and at
// least `fewest`, so that a figure and its error never print as "+- 0".
int DecimalsFor(double standardError, int fewest);
// A duration for a person: "42 s", "12 min 5 s", "3 h 20 min".
std::string FormatDuration(double seconds);

void WriteTraceReport(std::ostream& out, const TraceOptions& options, const TraceReport& report);
nlohmann::json TraceReportJson(const TraceOptions& options, const TraceReport& report);

// The exit status a trace earns: see the constants above.
int TraceExitStatus(const TraceReport& report, bool strict);

}  // namespace probe
