#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages the clock needs to build, test, package and run,
# but only those that are missing. Runs apt-get update once before installing.
# What the build and the package need is debian/control's Build-Depends, the
# list `apt-get build-dep ./` reads: they are installed the same way. Besides
# them, for the suites and `make deb`: the firewall tool with which a test
# forbids a probe and the fault campaign's switch loses frames, the test
# programs' helpers, and lintian, which checks the package.
# With the argument "fuzz" also what the fuzz targets need: clang, its
# libFuzzer and sanitizer runtimes in the version of that clang, and
# llvm-symbolizer, without which a crash's stack has no function names;
# with "screenshot" the window manager and image tools of `make screenshot`;
# with "deb-check" what makes the clean Debian 12 of `make deb-check`;
# with "soak" the preloaded fake time with which a soak runs faster than the
# wall clock.
# Another apt or dpkg at work (unattended-upgrades) holds the package lock:
# the script says so and waits for it. A package left half-installed counts
# as missing, and dpkg finishes it first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# Beyond Build-Depends. dpkg-dev reads Build-Depends.
packages=(
  dpkg-dev make g++ file netbase
  nftables x11-apps lintian
)
case ${1:-} in
  fuzz) packages+=(clang libclang-rt-dev llvm) ;;
  screenshot) packages+=(openbox netpbm) ;;
  deb-check) packages+=(debootstrap) ;;
  soak) packages+=(faketime) ;;
esac

installed() {
  [[ $(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true) == "install ok installed" ]]
}
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
# dpkg-checkbuilddeps answers for the versions, the virtual packages and
# the build profiles of Build-Depends as dpkg-buildpackage will.
build_depends_met=yes
if ! installed dpkg-dev || ! dpkg-checkbuilddeps "$root/debian/control" >/dev/null 2>&1; then
  build_depends_met=no
fi
# Half-installed, half-configured or awaiting triggers: dpkg must finish
# them, or the tools are not there though listed.
unfinished=$(dpkg-query -W -f='${Package} ${Status}\n' 2>/dev/null |
  awk '$3 == "reinstreq" || $4 ~ /^(unpacked|half-configured|half-installed|triggers-awaited|triggers-pending)$/ {print $1}' ||
  true)

if [[ ${#missing[@]} -eq 0 && $build_depends_met == yes && -z $unfinished ]]; then
  exit 0
fi

if [[ $(id -u) -eq 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  as_root=(sudo -n)
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "install-deps: these Debian packages are missing: ${missing[*]}" >&2
  [[ $build_depends_met == yes ]] || echo "install-deps: and the Build-Depends of debian/control" >&2
  echo "install-deps: installing them needs root or sudo; run as root:" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]} && apt-get build-dep -y ./" >&2
  exit 1
fi

# Runs an apt or dpkg command as root; while another one holds the lock,
# says so once and tries again every few seconds, for up to half an hour.
lock_pattern='Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock|dpkg frontend lock|is locked by another process'
with_lock() {
  local errors said=no started=$SECONDS
  errors=$(mktemp)
  while true; do
    if "${as_root[@]}" "$@" 2> >(tee "$errors" >&2); then
      rm -f "$errors"
      return 0
    fi
    if ! grep -Eq "$lock_pattern" "$errors" || (( SECONDS - started > 1800 )); then
      rm -f "$errors"
      return 1
    fi
    if [[ $said == no ]]; then
      echo "install-deps: another apt or dpkg holds the package lock; waiting for it" >&2
      said=yes
    fi
    sleep 5
  done
}
# apt itself waits this long for the dpkg lock before it gives up.
apt_wait=(-o DPkg::Lock::Timeout=120)

export DEBIAN_FRONTEND=noninteractive
if [[ -n $unfinished ]]; then
  echo "install-deps: finishing what dpkg left unfinished: $(echo $unfinished)"
  with_lock dpkg --configure -a
fi
echo "install-deps: installing ${missing[*]}${missing[*]:+ and }the Build-Depends of debian/control"
with_lock apt-get "${apt_wait[@]}" update
if [[ ${#missing[@]} -gt 0 ]]; then
  with_lock apt-get "${apt_wait[@]}" install -y --no-install-recommends "${missing[@]}"
fi
if [[ $build_depends_met == no ]]; then
  with_lock apt-get "${apt_wait[@]}" build-dep -y --no-install-recommends "$root"
fi
