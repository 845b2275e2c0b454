#!/usr/bin/env bash
# Run a Windows program under Wine with a prefix inside the build tree, then
# wait for the prefix's wineserver to end so that nothing holds the caller's
# output open. Usage: run-under-wine.sh PREFIX PROGRAM [ARGS...]
set -u
export WINEPREFIX="$1"
shift
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wine64 "$@"
status=$?
/usr/lib/wine/wineserver -w
exit $status
