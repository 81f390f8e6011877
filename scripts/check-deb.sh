#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian package on a clean Debian 12 and starts the clock there
# the way the menu would: a minimal Debian 12 is made with debootstrap in
# DIR (default build-debian12, made once and then copied for every check;
# DEBIAN_SUITE=trixie makes it a Debian 13 instead), the
# package goes in with `apt install --no-install-recommends ./velmora_*.deb`,
# and the program named on the desktop entry's Exec line must open its window
# under Xvfb, with the class the entry names. The download needs the Debian
# mirror; the start runs in a private network namespace, since the clock
# broadcasts by default.
# Needs root (debootstrap, chroot).
set -euo pipefail
export PATH="$PATH:/usr/sbin:/sbin"

deb=${1:?usage: $0 velmora_VERSION_ARCH.deb [DIR]}
dir=${2:-build-debian12}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
base=$dir/base
root=$dir/root
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
suite=${DEBIAN_SUITE:-bookworm}
here=$(cd "$(dirname "$0")" && pwd)

if [[ $(id -u) -ne 0 ]]; then
  echo "check-deb: needs root (debootstrap and chroot)" >&2
  exit 1
fi
if ! command -v debootstrap >/dev/null; then
  echo "check-deb: debootstrap is missing; scripts/install-deps.sh deb-check installs it" >&2
  exit 1
fi
# Every mount below lives in a mount namespace of this script's own, so that
# none outlives it, however it ends.
if [[ -z ${CHECK_DEB_PRIVATE_MOUNTS:-} ]]; then
  CHECK_DEB_PRIVATE_MOUNTS=1 exec unshare --mount --propagation private "$0" "$@"
fi

if [[ ! -x $base/usr/bin/apt-get ]]; then
  echo "check-deb: making a minimal Debian $suite in $base (once)"
  rm -rf "$base"
  debootstrap --variant=minbase "$suite" "$base" "$mirror"
fi

rm -rf "$root"
cp -a "$base" "$root"
mount -t proc proc "$root/proc"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  DEBIAN_FRONTEND=noninteractive "$@"; }

# Without the recommended packages, so that the package's own dependencies
# must be enough to start the clock.
echo "check-deb: apt install --no-install-recommends ./$(basename "$deb")"
in_root apt-get update -q
in_root sh -c "cd /tmp && apt-get install -y -q --no-install-recommends ./$(basename "$deb")"

# A screen, xprop and the manual reader are not the package's business; they
# come in after it.
in_root apt-get install -y -q --no-install-recommends xvfb x11-utils man-db

echo "check-deb: what the package put there"
in_root sh -c 'set -e
  for f in /usr/bin/velmora /usr/bin/zlvbus-monitor; do test -x "$f"; echo "  $f"; done
  for f in /usr/share/applications/velmora.desktop \
           /usr/share/icons/hicolor/32x32/apps/velmora.png \
           /usr/share/icons/hicolor/48x48/apps/velmora.png \
           /usr/share/icons/hicolor/scalable/apps/velmora.svg \
           /usr/share/doc/velmora/examples/Quelt.ini \
           /usr/lib/systemd/user/velmora.service; do test -s "$f"; echo "  $f"; done
  for p in velmora zlvbus-monitor; do echo "  $(man -w $p)"; done
  man -P cat velmora | head -3'

echo "check-deb: starting the menu entry's Exec line under Xvfb"
"$here/netns-run.sh" chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin sh -c '
  set -e
  exec_line=$(sed -n "s/^Exec=//p" /usr/share/applications/velmora.desktop)
  wm_class=$(sed -n "s/^StartupWMClass=//p" /usr/share/applications/velmora.desktop)
  Xvfb :7 -nolisten tcp -screen 0 640x480x24 >/dev/null 2>&1 &
  screen=$!
  home=$(mktemp -d)
  sleep 1
  # The line quotes its argument to sh as the shell would: eval splits it.
  (cd / && export DISPLAY=:7 HOME="$home" && eval "exec $exec_line" >/dev/null 2>&1) &
  clock=$!
  for i in $(seq 50); do
    if class=$(xprop -display :7 -name Echtzeituhr WM_CLASS 2>/dev/null); then break; fi
    sleep 0.2
  done
  kill $clock $screen 2>/dev/null || true
  echo "  Exec=$exec_line -> $class"
  case "$class" in
    *"\"$wm_class\""*) echo "check-deb: the clock starts from its menu entry" ;;
    *) echo "check-deb: no window of class $wm_class" >&2; exit 1 ;;
  esac'
