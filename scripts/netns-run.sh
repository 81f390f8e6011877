#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a command inside a private network namespace that holds nothing but the
# loopback interface, up, with a default route over it: nothing the command
# sends can leave this machine, and a broadcast to 255.255.255.255 loops back
# to receivers on this host. Inside, host names are looked up in /etc/hosts
# only: no name server is asked, and an unknown name fails at once.
#
# Works as root and, through a user namespace, as an ordinary user where the
# kernel allows unprivileged user namespaces.
set -euo pipefail
export PATH="$PATH:/usr/sbin:/sbin"

if [[ $# -eq 0 ]]; then
  echo "usage: $0 command [argument...]" >&2
  exit 2
fi

if [[ $(id -u) -eq 0 ]]; then
  flags=(--net --mount)
else
  flags=(--user --map-root-user --net --mount)
fi

if ! unshare "${flags[@]}" true 2>/dev/null; then
  echo "netns-run: cannot create a private network namespace." >&2
  if [[ $(id -u) -ne 0 ]]; then
    echo "netns-run: run as root, or allow unprivileged user namespaces" >&2
    echo "netns-run: (sysctl kernel.unprivileged_userns_clone=1 and user.max_user_namespaces > 0)." >&2
  fi
  exit 1
fi

# shellcheck disable=SC2016
setup='
set -e
ip link set lo up
ip route add default dev lo src 127.0.0.1
nsswitch=$(mktemp)
if [ -f /etc/nsswitch.conf ]; then
  grep -v "^hosts:" /etc/nsswitch.conf > "$nsswitch" || true
fi
echo "hosts: files" >> "$nsswitch"
mount --bind "$nsswitch" /etc/nsswitch.conf
rm -f "$nsswitch"
exec "$@"
'
exec unshare "${flags[@]}" -- bash -c "$setup" netns-run "$@"
