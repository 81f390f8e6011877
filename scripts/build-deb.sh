#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages (the clock's and its dbgsym) with
# `dpkg-buildpackage -us -uc -b` in a copy of the tree under WORK, so that
# the tree itself stays clean and dpkg-buildpackage's output, which it puts
# beside the source, lands in WORK; then moves the packages, .buildinfo and
# .changes to OUT and, where lintian is installed, has it check them: an
# error or a warning fails the build.
#
# The copy holds what git tracks and what it would track (nothing it
# ignores), as a clean clone with the working tree's changes would.
# VELMORA_MAINTAINER names another maintainer in the package; JOBS the
# parallel build.
#
# Usage: scripts/build-deb.sh OUT [WORK]   (WORK default OUT/deb)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: $0 OUT [WORK]}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=${2:-$out/deb}

version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
source=$work/velmora-${version%-*}
rm -rf "$work"
mkdir -p "$source"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
     while IFS= read -r -d '' f; do [[ -e $f ]] && printf '%s\0' "$f"; done |
     tar --null -T - -c) | tar -x -C "$source"
else
  tar -C "$root" --exclude='./build' --exclude='./build-*' -c . | tar -x -C "$source"
fi

echo "build-deb: dpkg-buildpackage -us -uc -b in $source"
export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=${JOBS:-$(nproc)}"
(cd "$source" && dpkg-buildpackage -us -uc -b)

rm -f "$out"/velmora_*.deb "$out"/velmora-dbgsym_*.deb "$out"/velmora_*.buildinfo \
  "$out"/velmora_*.changes
mv "$work"/velmora_*.deb "$work"/velmora-dbgsym_*.deb "$work"/velmora_*.buildinfo \
  "$work"/velmora_*.changes "$out"/
changes=$(ls "$out"/velmora_*.changes)

if command -v lintian >/dev/null; then
  echo "build-deb: lintian"
  lintian --info --display-info --pedantic --fail-on error,warning "$changes"
fi
ls "$out"/velmora_*.deb "$out"/velmora-dbgsym_*.deb
