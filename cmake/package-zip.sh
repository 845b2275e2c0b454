#!/bin/sh
# package-zip.sh - zip the package's folder so that the same files give the same zip, byte for byte.
#
#   package-zip.sh STAGE NAME ZIP [EPOCH]
#
# Zips a copy of the files below STAGE as the folder NAME/ into ZIP (written whole: under a
# temporary name, renamed once complete). The entries go in byte order of their names, with
# no owner, access or change times and no directory entries (zip -X -D); with EPOCH (seconds
# since 1970) every file's time in the copy is set to it, and the times are written in UTC.
# STAGE itself is left as it is, so that the build's own times stay true.
set -eu
stage=$(cd "$1" && pwd)
name=$2
zip=$3
epoch=${4:-}
root=$(mktemp -d "${zip%/*}/.package-root.XXXXXX")
trap 'rm -rf "$root" "$zip.partial"' EXIT
cp -R -p "$stage" "$root/$name"
[ -z "$epoch" ] || find "$root/$name" -exec touch -h -d "@$epoch" {} +
rm -f "$zip.partial"
(cd "$root" && find "$name" -type f | LC_ALL=C sort | TZ=UTC zip -X -D -q "$zip.partial" -@)
mv "$zip.partial" "$zip"
