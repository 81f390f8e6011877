#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages the clock needs to build, test, package and run,
# but only those that are missing. Runs apt-get update once before installing.
# Besides the compiler, Qt and its translation tools: the icon renderer, the validators and the
# manual reader the tests run, the firewall tool with which a test forbids a
# probe and the fault campaign's switch loses frames, and what CPack needs for
# `make deb`; the session bus, the accessibility bus and the AT-SPI
# bindings with which a suite reads the clock as a screen reader would.
# With the argument "fuzz" also what the fuzz targets need: clang, its
# libFuzzer and sanitizer runtimes in the version of that clang, and
# llvm-symbolizer, without which a crash's stack has no function names;
# with "screenshot" the window manager and image tools of `make screenshot`;
# with "deb-check" what makes the clean Debian 12 of `make deb-check`;
# with "soak" the preloaded fake time with which a soak runs faster than the
# wall clock.
set -euo pipefail

packages=(
  g++ make cmake pkg-config
  qt6-base-dev qt6-qpa-plugins qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools tzdata
  fonts-liberation fontconfig
  iproute2 nftables util-linux netbase
  xvfb xauth x11-apps x11-utils
  librsvg2-bin desktop-file-utils appstream man-db systemd
  dpkg-dev file
  dbus-daemon at-spi2-core python3-pyatspi python3-dbus python3-gi
)
case ${1:-} in
  fuzz) packages+=(clang libclang-rt-dev llvm) ;;
  screenshot) packages+=(openbox netpbm) ;;
  deb-check) packages+=(debootstrap) ;;
  soak) packages+=(faketime) ;;
esac

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if [[ ${#missing[@]} -eq 0 ]]; then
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
  echo "install-deps: installing them needs root or sudo; run as root:" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
