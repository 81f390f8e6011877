#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the packages twice from the same tree, at two paths of different
# depth, and compares them byte for byte: the clock's package and its dbgsym
# must be identical. What makes them so: SOURCE_DATE_EPOCH from
# debian/changelog for every date, the prefix maps of dpkg-buildflags for
# every path the compiler records, and dpkg-deb's sorted archives.
# On a difference it names the files inside the packages that differ.
#
# Usage: scripts/check-reproducible.sh DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=${1:?usage: $0 DIR}
rm -rf "$dir"
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

"$here/build-deb.sh" "$dir/first" "$dir/first/work" >"$dir/first.log" 2>&1 ||
  { tail -n 30 "$dir/first.log"; exit 1; }
"$here/build-deb.sh" "$dir/second" "$dir/second/a/longer/path" >"$dir/second.log" 2>&1 ||
  { tail -n 30 "$dir/second.log"; exit 1; }

failed=0
for first in "$dir"/first/*.deb; do
  name=$(basename "$first")
  second=$dir/second/$name
  if cmp -s "$first" "$second"; then
    echo "reproducible: $name identical ($(sha256sum <"$first" | cut -c1-16)...)"
    continue
  fi
  failed=1
  echo "reproducible: $name differs between the two builds" >&2
  for side in first second; do
    mkdir -p "$dir/unpacked/$side"
    dpkg-deb -R "$dir/$side/$name" "$dir/unpacked/$side/${name%.deb}"
  done
  diff -r -q "$dir/unpacked/first/${name%.deb}" "$dir/unpacked/second/${name%.deb}" >&2 || true
done
exit "$failed"
