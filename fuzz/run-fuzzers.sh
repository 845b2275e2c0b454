#!/usr/bin/env bash
# Run each fuzz target for a bounded time from the seed corpus; any finding fails.
# The seeds of the targets that read raw bytes are written by SeedCorpus into
# BUILD_DIR/fuzz-work/seeds; the text seeds are kept in fuzz/corpus.
# Usage: fuzz/run-fuzzers.sh BUILD_DIR SECONDS_PER_TARGET
set -u
build="$1"
seconds="${2:-60}"
here="$(cd "$(dirname "$0")" && pwd)"
status=0
raw_seeds="$build/fuzz-work/seeds"
"$build/bin/SeedCorpus" "$raw_seeds" || exit 1
run() {
  local target="$1" seeds="$2" max_len="$3"
  local work="$build/fuzz-work/$target"
  mkdir -p "$work/corpus" "$work/artifacts"
  echo "== $target for $seconds s"
  "$build/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
      -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" "$seeds" \
      > "$work/log.txt" 2>&1
  local rc=$?
  grep -E "^stat::(number_of_executed_units|peak_rss_mb)|^Done" "$work/log.txt"
  if [ $rc -ne 0 ]; then
    echo "$target FAILED (exit $rc):"; tail -n 40 "$work/log.txt"; status=1
  fi
}
run ScatterDataFuzz "$raw_seeds/scatter-data" 465
run BinFileFuzz "$raw_seeds/bin-file" 4096
run CsvGridFuzz "$here/corpus/csv-grid" 8192
run TableSetFactsFuzz "$here/corpus/table-set-json" 65536
run GonioTextFuzz "$here/corpus/gonio-text" 4096
run AngleTableFuzz "$here/corpus/angle-table" 4096
run PsdFileFuzz "$here/corpus/psd-file" 4096
run FitJsonFuzz "$raw_seeds/fit-json" 8192
run SwapJournalFuzz "$raw_seeds/swap-journal" 4096
exit $status
