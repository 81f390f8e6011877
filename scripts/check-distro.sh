#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The next Debian, from scratch: a minimal Debian 13 (trixie) is made with
# debootstrap in DIR (default build-debian13, made once and then copied for
# every check); the committed source (git archive HEAD) is built and tested
# there with `make test`, which installs what it needs through the project's
# own scripts/install-deps.sh, as on a fresh machine; then the package built
# here for Debian 12 is installed on another clean copy and started from its
# menu entry's Exec line (scripts/check-deb.sh). Downloads a system and its
# packages from the Debian mirror. Needs root (debootstrap, chroot, mounts).
#
# Usage: scripts/check-distro.sh velmora_VERSION_ARCH.deb [DIR]
set -euo pipefail
export PATH="$PATH:/usr/sbin:/sbin"

deb=${1:?usage: $0 velmora_VERSION_ARCH.deb [DIR]}
dir=${2:-build-debian13}
here=$(cd "$(dirname "$0")" && pwd)
source_tree=$(cd "$here/.." && pwd)
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
suite=trixie

if [[ $(id -u) -ne 0 ]]; then
  echo "check-distro: needs root (debootstrap, chroot and mounts)" >&2
  exit 1
fi
if ! command -v debootstrap >/dev/null; then
  echo "check-distro: debootstrap is missing; scripts/install-deps.sh deb-check installs it" >&2
  exit 1
fi
# Every mount below lives in a mount namespace of this script's own, so that
# none outlives it, however it ends.
if [[ -z ${CHECK_DISTRO_PRIVATE_MOUNTS:-} ]]; then
  CHECK_DISTRO_PRIVATE_MOUNTS=1 exec unshare --mount --propagation private "$0" "$@"
fi

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
base=$dir/base
root=$dir/build-root
started=$SECONDS

if [[ ! -x $base/usr/bin/apt-get ]]; then
  echo "check-distro: making a minimal Debian 13 in $base (once)"
  rm -rf "$base"
  debootstrap --variant=minbase "$suite" "$base" "$mirror"
fi

rm -rf "$root"
cp -a "$base" "$root"
# The tests make mount namespaces of their own, which needs the chroot's
# root to be a mount point.
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
# The tests make network and mount namespaces and a tunnel device.
mount --rbind /dev "$root/dev"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/root/velmora"
git -C "$source_tree" archive HEAD | tar -x -C "$root/root/velmora"

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  DEBIAN_FRONTEND=noninteractive "$@"; }

echo "check-distro: Debian $(cat "$root/etc/debian_version"): make test on the committed source"
# A minimal system has no make; everything else comes in through the
# project's own scripts/install-deps.sh, which make test runs first.
in_root apt-get update -q
in_root apt-get install -y -q --no-install-recommends make
in_root sh -c 'cd /root/velmora && make test'
in_root sh -c 'g++ --version | head -1; dpkg-query -W -f="Qt \${Version}\n" qt6-base-dev;
  appstreamcli --version | head -1'
echo "check-distro: built and tested in $((SECONDS - started)) s"

echo "check-distro: the Debian 12 package on a clean Debian 13"
DEBIAN_SUITE=$suite "$here/check-deb.sh" "$deb" "$dir"
echo "check-distro: done in $((SECONDS - started)) s"
