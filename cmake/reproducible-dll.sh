#!/bin/sh
# reproducible-dll.sh - the same source gives the same DLL, byte for byte, wherever it is built.
#
#   reproducible-dll.sh SOURCE-DIR WORK-DIR [scatter-probe]
#
# Copies the sources the DLL is built from into a second folder, cross-builds the DLL alone from
# each copy in a build folder of its own (the two at different depths), and compares the two
# files' SHA-256. Exit 1, naming both digests, when they differ. With "scatter-probe" it does
# the same for scatter-probe.exe (slower: the whole tool is built twice).
set -eu
source_dir=$(cd "$1" && pwd)
rm -rf "$2"
mkdir -p "$2/copy/of the source"
work=$(cd "$2" && pwd)
copy="$work/copy/of the source"
target=MVT93627XY file=MVT93627XY.dll tools=OFF parts="CMakeLists.txt cmake plugin tables sampling"
if [ "${3:-}" = scatter-probe ]; then
  target=scatter-probe file=scatter-probe.exe tools=ON parts="$parts tools"
fi
for part in $parts; do cp -R "$source_dir/$part" "$copy/"; done

build() {
  mkdir -p "$2"
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$1/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DMVT_BUILD_TESTS=OFF -DMVT_BUILD_TOOLS=$tools -DMVT_BUILD_BENCH=OFF >"$2.log" 2>&1 ||
    { cat "$2.log"; exit 1; }
  cmake --build "$2" --parallel 6 --target $target >>"$2.log" 2>&1 || { cat "$2.log"; exit 1; }
}
build "$source_dir" "$work/one"
build "$copy" "$work/a/deeper/folder/two"
first=$(sha256sum <"$work/one/bin/$file" | cut -d' ' -f1)
second=$(sha256sum <"$work/a/deeper/folder/two/bin/$file" | cut -d' ' -f1)
if [ "$first" != "$second" ]; then
  echo "$file differs between two builds of the same source: $first ($work/one) and $second" \
       "($work/a/deeper/folder/two)"
  exit 1
fi
echo "the same $file from both builds: SHA-256 $first"
