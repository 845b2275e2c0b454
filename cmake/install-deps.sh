#!/usr/bin/env bash
# Install the Debian packages the build needs, where any is missing. Quiet
# unless something fails: apt's output is kept and shown only then.
set -eu
packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev googletest libbenchmark-dev
          libcli11-dev libstb-dev libboost-math-dev libboost-dev nlohmann-json3-dev libeigen3-dev libssl-dev
          fonts-dejavu-core chromium nodejs g++-mingw-w64-x86-64-posix wine64 zip)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  if ! { $sudo apt-get update -qq &&
         $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
           -o Dpkg::Use-Pty=0 "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "install-deps: installing the packages above failed (apt's output is above)" >&2
    exit 1
  fi
fi
