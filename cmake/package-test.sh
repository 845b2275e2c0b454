#!/usr/bin/env bash
# The Windows package's tests, two steps for CTest:
#   package-test.sh unpack ZIP DIR
#     empty DIR, unzip ZIP into it and check that the package's top folder holds
#     the README (with its part on making tables from one's own data), the licence, the
#     third-party notices, the DLL, the tool, the reference (docs/) and the example set's five
#     bin files and record, the record naming the tool that made it and no folder of the build;
#   package-test.sh run LOG [--expect REGEX]... -- COMMAND [ARGS...]
#     run COMMAND in the current folder for at most 300 s, keep its standard output
#     in LOG (shown as well), and pass when it exits 0 and, for each REGEX (an
#     extended regular expression), some line of its output matches.
set -u

unpack() {
  local zip="$1" dir="$2"
  rm -rf "$dir" && mkdir -p "$dir" && cmake -E chdir "$dir" cmake -E tar xf "$zip" || exit 1
  local top
  top="$dir/$(basename "$zip" .zip)"
  local missing=0
  for f in README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt MVT93627XY.dll scatter-probe.exe docs/scatter-probe.md \
           example-tables/KTZ/MVT93627{1,2,3,4,5}01.bin example-tables/table-set.json; do
    if [ ! -f "$top/$f" ]; then
      echo "$(basename "$zip") lacks $f"
      missing=1
    fi
  done
  [ $missing -eq 0 ] || exit 1
  for part in "Making tables from your own data" "scatter fraction" "VARS theta_i" "#format: theta phi" \
              "docs\\scatter-probe.md"; do
    if ! grep -qF "$part" "$top/README.txt"; then
      echo "$(basename "$zip"): README.txt lacks \"$part\""
      missing=1
    fi
  done
  local record="$top/example-tables/table-set.json"
  if ! grep -q '"made_by"' "$record" || ! grep -q '"command_line": "scatter-probe tables --out example-tables ' "$record"; then
    echo "$(basename "$zip"): the example set's record does not say what made it"
    missing=1
  fi
  if grep -q '"/' "$record"; then
    echo "$(basename "$zip"): the example set's record names a folder of the build: $(grep '"/' "$record" | head -1)"
    missing=1
  fi
  [ $missing -eq 0 ] && echo "unpacked $(basename "$zip") into $dir"
  exit $missing
}

run() {
  local log="$1"
  shift
  local expect=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    [ "$1" = "--expect" ] && [ $# -ge 2 ] || { echo "package-test.sh run: expected --expect REGEX or --, got $1"; exit 2; }
    expect+=("$2")
    shift 2
  done
  [ $# -ge 2 ] || { echo "package-test.sh run: no command after --"; exit 2; }
  shift
  # Bounded: timeout signals the command's whole process group, Wine's processes included
  timeout -k 10 300 "$@" >"$log"
  local status=$?
  cat "$log"
  if [ $status -eq 124 ]; then
    echo "FAILED: $1 did not finish within 300 s"
    exit 1
  elif [ $status -ne 0 ]; then
    echo "FAILED: $1 exited with status $status"
    exit 1
  fi
  local failed=0
  for e in "${expect[@]}"; do
    if ! tr -d '\r' <"$log" | grep -q -E -- "$e"; then
      echo "FAILED: no line of the output matches: $e"
      failed=1
    fi
  done
  exit $failed
}

case "${1:-}" in
  unpack) [ $# -eq 3 ] || { echo "usage: package-test.sh unpack ZIP DIR"; exit 2; }; unpack "$2" "$3" ;;
  run) [ $# -ge 4 ] || { echo "usage: package-test.sh run LOG [--expect REGEX]... -- COMMAND [ARGS...]"; exit 2; }
       shift; run "$@" ;;
  *) echo "usage: package-test.sh unpack ZIP DIR | run LOG [--expect REGEX]... -- COMMAND [ARGS...]"; exit 2 ;;
esac
