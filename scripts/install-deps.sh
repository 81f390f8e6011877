#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages the clock needs to build, test, package and run,
# but only those that are missing. Runs apt-get update once before installing.
# What the build and the package need is debian/control's Build-Depends, the
# list `apt-get build-dep ./` reads: they are installed the same way. Besides
# them, for the suites and `make deb`: the firewall tool with which a test
# forbids a probe and the fault campaign's switch loses frames, the test
# programs' helpers, lintian, which checks the package, and the session bus,
# the accessibility bus and the AT-SPI bindings with which a suite reads the
# clock as a screen reader would.
# With the argument "fuzz" also what the fuzz targets need: clang, its
# libFuzzer and sanitizer runtimes in the version of that clang, and
# llvm-symbolizer, without which a crash's stack has no function names;
# with "screenshot" the window manager and image tools of `make screenshot`;
# with "deb-check" what makes the clean Debian 12 of `make deb-check`;
# with "soak" the preloaded fake time with which a soak runs faster than the
# wall clock.
# Another apt or dpkg at work (unattended-upgrades) holds the package lock:
# the script says so and waits for it (lslocks names the holder). A package left half-installed counts
# as missing, and dpkg finishes it first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# Beyond Build-Depends. dpkg-dev reads Build-Depends.
packages=(
  dpkg-dev make g++ file netbase util-linux
  nftables x11-apps lintian
  dbus-daemon at-spi2-core python3-pyatspi python3-dbus python3-gi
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

# The apt or dpkg that holds the package lock, if one does ("COMMAND PID").
lock_holder() {
  lslocks -n -o COMMAND,PID,PATH 2>/dev/null |
    awk '$3 ~ "^/var/lib/dpkg/lock" || $3 ~ "^/var/lib/apt/lists/lock" {print $1, $2; exit}'
}
# Runs an apt or dpkg command as root. While another one holds the lock
# (unattended-upgrades, a second terminal) it says so once and waits for it
# to go, for up to half an hour; a command that failed because another took
# the lock meanwhile runs again.
with_lock() {
  local holder said=no started=$SECONDS
  while true; do
    holder=$(lock_holder)
    if [[ -z $holder ]]; then
      if "${as_root[@]}" "$@"; then
        return 0
      fi
      holder=$(lock_holder)
      [[ -n $holder ]] || return 1
    fi
    if (( SECONDS - started > 1800 )); then
      echo "install-deps: the package lock is still held by $holder after 30 minutes" >&2
      return 1
    fi
    if [[ $said == no ]]; then
      echo "install-deps: waiting for the package lock, which $holder holds (another apt or dpkg at work)" >&2
      said=yes
    fi
    sleep 1
  done
}
# apt waits for the dpkg lock itself too, where it takes it from another.
apt_wait=(-o DPkg::Lock::Timeout=120)

export DEBIAN_FRONTEND=noninteractive
if [[ -n $unfinished ]]; then
  echo "install-deps: finishing what dpkg left unfinished: $(echo $unfinished)"
  with_lock dpkg --configure -a
fi
what=${missing[*]}
[[ $build_depends_met == yes ]] || what+="${what:+ and }the Build-Depends of debian/control"
echo "install-deps: installing ${what:-nothing new}"
with_lock apt-get "${apt_wait[@]}" update
if [[ ${#missing[@]} -gt 0 ]]; then
  with_lock apt-get "${apt_wait[@]}" install -y --no-install-recommends "${missing[@]}"
fi
if [[ $build_depends_met == no ]]; then
  with_lock apt-get "${apt_wait[@]}" build-dep -y --no-install-recommends "$root"
fi
