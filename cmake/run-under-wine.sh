#!/usr/bin/env bash
# Run a Windows program under Wine with a prefix inside the build tree, then
# wait for the prefix's wineserver to end so that nothing holds the caller's
# output open. Usage: run-under-wine.sh PREFIX PROGRAM [ARGS...]
# Exits with the program's status. The wait is bounded: Wine's own service
# processes (services.exe, plugplay.exe and the like) are started and ended
# with every run, and one that hangs is ended by force once the program is done.
set -u
export WINEPREFIX="$1"
shift
export WINEDEBUG=-all
# No crash debugger: a crash, in the program or in one of Wine's own processes,
# ends that process at once instead of leaving winedbg holding the prefix open
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
wineserver=/usr/lib/wine/wineserver
mkdir -p "$WINEPREFIX"

# Stopped from outside (a caller's timeout, Ctrl-C): end every process of the prefix as well
stop() {
  "$wineserver" -k 2>/dev/null
  exit "$1"
}
trap 'stop 129' HUP
trap 'stop 130' INT
trap 'stop 143' TERM

/usr/lib/wine/wine64 "$@" <&0 &
wait $!
status=$?

# Give Wine's processes the time they take to end after the program, then end them
if ! timeout 60 "$wineserver" -w; then
  echo "run-under-wine.sh: Wine's processes in $WINEPREFIX were still running 60 s after the program ended; ended them" >&2
  "$wineserver" -k 2>/dev/null
  timeout 30 "$wineserver" -w
fi
exit $status
