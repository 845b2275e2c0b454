#!/usr/bin/env bash
# Runs every example of some Markdown files that is marked as one, the way a
# reader would run it after the build:
#   readme-examples.sh BIN WORK MARKDOWN...
# An example is a fenced block whose opening line is exactly "```sh example".
# Each runs with bash (errexit and pipefail on) in a new, empty folder below
# WORK, with "build/demo/bin/" (where the demo preset puts the tool, and the
# path the README's examples use) replaced by BIN, the folder of the tool and
# the plug-in under test. WORK is removed at the end. The test fails, showing
# the block's text and everything it printed, when any block exits non-zero,
# and when a file marks no example at all (a broken marker would otherwise
# pass unseen).
set -u
[ $# -ge 3 ] || { echo "usage: readme-examples.sh BIN WORK MARKDOWN..."; exit 2; }
bin="$(cd "$1" && pwd)" || { echo "readme-examples.sh: $1 is not a folder"; exit 2; }
work="$(realpath -m "$2")"
shift 2
[ -x "$bin/scatter-probe" ] || { echo "readme-examples.sh: no scatter-probe in $bin"; exit 2; }

rm -rf "$work" && mkdir -p "$work" || exit 1
trap 'rm -rf "$work"' EXIT

count=0
failed=0
for markdown in "$@"; do
  # Split the file's examples into work/blocks/N.sh, each with the line it starts on
  rm -rf "$work/blocks" && mkdir -p "$work/blocks"
  awk -v out="$work/blocks" '
    !inside && $0 == "```sh example" { inside = 1; n++; file = sprintf("%s/%03d.sh", out, n);
                                       print "# line " NR + 1 > file; next }
    inside && /^```[[:space:]]*$/ { inside = 0; close(file); next }
    inside { print > file }
    END { if (inside) { print "unterminated example starting before line " NR > "/dev/stderr"; exit 1 } }
  ' "$markdown" || exit 1
  in_file=0
  for block in "$work"/blocks/*.sh; do
    [ -e "$block" ] || break
    count=$((count + 1))
    in_file=$((in_file + 1))
    where="${markdown##*/} line $(head -n 1 "$block" | sed 's/^# line //')"
    scratch="$work/example-$count"
    mkdir -p "$scratch"
    script="$scratch.sh"
    { echo "set -eo pipefail"; tail -n +2 "$block" | sed "s|build/demo/bin/|$bin/|g"; } >"$script"
    if output=$(cd "$scratch" && timeout -k 5 120 bash "$script" 2>&1); then
      echo "example $count ($where): passed"
    else
      status=$?
      failed=1
      echo "example $count ($where) FAILED with exit status $status"
      echo "--- the example:"
      tail -n +2 "$block"
      echo "--- its output:"
      echo "$output"
      echo "---"
    fi
    rm -rf "$scratch" "$script"
  done
  if [ $in_file -eq 0 ]; then
    echo "no block of $markdown is marked as an example (a line \`\`\`sh example)"
    failed=1
  fi
done

echo "$count examples, $([ $failed -eq 0 ] && echo "all passed" || echo "some failed")"
exit $failed
