#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts the clock as its installed user unit starts it, sandbox and all, and
# shows that it works there: a user manager of its own (systemd --user, run as
# an unprivileged user) inside a private network namespace, the clock in mode
# NEU against the bus monitor on loopback, headless (offscreen) and on an X
# server (Xvfb) in turn. The unit is the one `cmake --install` writes; a
# drop-in adds only the display, a log file, and a system call filter that
# kills the clock on a call outside it instead of failing the call, so that
# any such call shows. Prints what the sandbox did to the clock's process.
#
# Needs root: to hand the user manager a control group and to start it as
# another user. Outside the namespace it leaves nothing but a control group
# of its own while it runs.
#
# Usage: scripts/try-user-unit.sh [build directory] [user]   (default: build, nobody)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
user=${2:-nobody}
if [[ $(id -u) -ne 0 ]]; then
  echo "try-user-unit: run as root." >&2
  exit 1
fi
for program in velmora zlvbus-monitor; do
  if [[ ! -x $build/$program ]]; then
    echo "try-user-unit: $build/$program is missing; run 'make build' first." >&2
    exit 1
  fi
done
for tool in systemctl setpriv Xvfb; do
  command -v "$tool" >/dev/null || { echo "try-user-unit: $tool is missing (make deps)." >&2; exit 1; }
done
manager=$(ls /lib/systemd/systemd /usr/lib/systemd/systemd 2>/dev/null | head -n 1)
[[ -n $manager ]] || { echo "try-user-unit: systemd is missing (make deps)." >&2; exit 1; }

scratch=$(mktemp -d /tmp/velmora-unit.XXXXXX)
chmod 755 "$scratch"
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null

# shellcheck disable=SC2016
inside='
set -euo pipefail
root=$1 build=$2 scratch=$3 user=$4 manager=$5
uid=$(id -u "$user") gid=$(id -g "$user")
# In this mount namespace alone, the machine is made to look as systemd
# leaves it at boot: /run a file system of its own (a sandbox that mounts the
# API file systems puts an empty one where there is none), holding the
# directories the system manager makes and the user'"'"'s run-time directory,
# where logind would make it. And a home of its own under /home, where
# ProtectHome reaches it.
mount -t tmpfs -o mode=755 tmpfs /run
mkdir -p /run/systemd/system /run/systemd/unit-root /run/user
mount -t tmpfs tmpfs /home
home=/home/$user runtime=/run/user/$uid out=$scratch/out
units=$home/.config/systemd/user
mkdir -p "$units/velmora.service.d" "$runtime" "$out"
cp "$scratch/prefix/lib/systemd/user/velmora.service" "$units/"
cp "$root/examples/neu.ini" "$home/Quelt.ini"
chown -R "$uid:$gid" "$home" "$runtime" "$out"
chmod 700 "$runtime"
as_user() {
  setpriv --reuid="$uid" --regid="$gid" --clear-groups \
    env HOME="$home" USER="$user" LOGNAME="$user" XDG_RUNTIME_DIR="$runtime" "$@"
}

# A control group for the user manager, its own, as logind would give it.
if [[ -f /sys/fs/cgroup/cgroup.procs ]]; then
  hierarchies=(/sys/fs/cgroup)
else
  hierarchies=(/sys/fs/cgroup/systemd /sys/fs/cgroup/unified)
fi
groups=()
for hierarchy in "${hierarchies[@]}"; do
  [[ -d $hierarchy ]] || continue
  group=$hierarchy/velmora-unit-$$
  mkdir "$group"
  chown -R "$uid:$gid" "$group"
  echo $$ >"$group/cgroup.procs"
  groups+=("$group")
done

# Every process this script started is in its control groups: the user
# manager and what it started, the monitor, the X server.
finish() {
  for group in "${groups[@]}"; do
    echo $$ >"$(dirname "$group")/cgroup.procs" || true
  done
  for signal in TERM KILL; do
    for group in "${groups[@]}"; do
      find "$group" -name cgroup.procs -exec cat {} + | sort -u | while read -r pid; do
        kill -s "$signal" "$pid" 2>/dev/null || true
      done
    done
    sleep 1
  done
  for group in "${groups[@]}"; do
    find "$group" -depth -type d -exec rmdir {} + 2>/dev/null || true
  done
}
trap finish EXIT

setpriv --reuid="$uid" --regid="$gid" --clear-groups \
  env HOME="$home" USER="$user" LOGNAME="$user" XDG_RUNTIME_DIR="$runtime" \
  "$manager" --user >"$out/manager.log" 2>&1 &
for _ in $(seq 100); do
  state=$(as_user systemctl --user is-system-running 2>/dev/null || true)
  [[ $state == running || $state == degraded ]] && break
  sleep 0.1
done
echo "user manager: ${state:-not running} (as $user, uid $uid)"

Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>"$out/display" 2>/dev/null &
for _ in $(seq 100); do [[ -s $out/display ]] && break; sleep 0.1; done
display=:$(head -n 1 "$out/display")

failed=0
for variant in offscreen x11; do
  if [[ $variant == offscreen ]]; then
    environment="QT_QPA_PLATFORM=offscreen"
  else
    environment="DISPLAY=$display"
  fi
  cat >"$units/velmora.service.d/try.conf" <<EOF
[Service]
Environment=$environment
StandardError=truncate:$out/clock-$variant.log
SystemCallErrorNumber=
EOF
  "$build/zlvbus-monitor" --count 5 >"$out/monitor-$variant.log" 2>&1 &
  monitor=$!
  as_user systemctl --user daemon-reload
  as_user systemctl --user start velmora.service
  for _ in $(seq 200); do kill -0 "$monitor" 2>/dev/null || break; sleep 0.1; done
  pid=$(as_user systemctl --user show -p MainPID --value velmora.service)
  state=$(as_user systemctl --user show -p ActiveState --value velmora.service)
  echo
  echo "== $variant ($environment): velmora.service $state, main process $pid"
  if [[ $pid != 0 ]]; then
    grep -E "^(Uid|NoNewPrivs|Seccomp|CapEff|CapBnd):" "/proc/$pid/status" | tr -s "\t" " "
    echo "uid_map: $(tr -s " " <"/proc/$pid/uid_map")"
    for path in "$home" /usr /tmp; do
      echo "$path: $(findmnt -N "$pid" -no OPTIONS --target "$path" | cut -d, -f1)"
    done
    echo "umask: $(grep ^Umask "/proc/$pid/status" | cut -f2)"
  fi
  if kill -0 "$monitor" 2>/dev/null; then
    kill "$monitor"
  fi
  wait "$monitor" || true
  echo "monitor:"
  grep -E "^(clock connected|summary|lateness|early)" "$out/monitor-$variant.log" | sed "s/^/  /"
  echo "clock log:"
  sed "s/^/  /" "$out/clock-$variant.log" | head -n 8
  if [[ $state != active ]] || ! grep -q "^summary: .* 5 clock" "$out/monitor-$variant.log"; then
    failed=1
    as_user systemctl --user status --no-pager velmora.service | sed "s/^/  /" || true
    echo "  (killed by SIGSYS: the kernel log names the call, audit type=1326 syscall=N)"
  fi
  as_user systemctl --user stop velmora.service
done
exit "$failed"
'
"$root/scripts/netns-run.sh" bash -c "$inside" try-user-unit "$root" "$build" "$scratch" "$user" "$manager"
