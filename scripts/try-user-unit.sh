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
# Then the failures that last: without a display, and with the program gone,
# the unit must end in "failed" instead of restarting for ever.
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
# manager and what it started, the monitor, the X server. The clean-up must
# run to its end whatever it meets: the user manager makes and removes
# groups below these while it ends, so a group or its list of processes may
# vanish between a look and a read, and no such failure may stop it (set -e
# is off here). It waits for each group to empty, with a bound, rather
# than for a fixed time.
pids_in() {
  find "$1" -name cgroup.procs -print0 2>/dev/null | xargs -0 -r cat 2>/dev/null | sort -u
}
finish() {
  set +e
  local group signal pid _
  for group in "${groups[@]}"; do
    echo $$ >"$(dirname "$group")/cgroup.procs" 2>/dev/null
  done
  for signal in TERM KILL; do
    for group in "${groups[@]}"; do
      for pid in $(pids_in "$group"); do
        kill -s "$signal" "$pid" 2>/dev/null
      done
    done
    for _ in $(seq 100); do
      local left=""
      for group in "${groups[@]}"; do left+=$(pids_in "$group"); done
      [[ -z $left ]] && break
      sleep 0.05
    done
  done
  # Reaps what this shell started, so that nothing is left as a zombie.
  wait 2>/dev/null
  # Deepest first; a group the manager removed meanwhile is gone already.
  for group in "${groups[@]}"; do
    for _ in $(seq 100); do
      [[ -d $group ]] || break
      find "$group" -depth -type d -exec rmdir {} + 2>/dev/null
      [[ -d $group ]] || break
      sleep 0.05
    done
    [[ -d $group ]] && echo "try-user-unit: could not remove $group" >&2
  done
  return 0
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
  # What the process showed while it ran; it may end meanwhile, which the
  # state above tells.
  if [[ $pid != 0 ]]; then
    {
    grep -E "^(Uid|NoNewPrivs|Seccomp|CapEff|CapBnd):" "/proc/$pid/status" | tr -s "\t" " "
    echo "uid_map: $(tr -s " " <"/proc/$pid/uid_map")"
    for path in "$home" /usr /tmp; do
      echo "$path: $(findmnt -N "$pid" -no OPTIONS --target "$path" | cut -d, -f1)"
    done
    echo "umask: $(grep ^Umask "/proc/$pid/status" | cut -f2)"
    } || true
  fi
  kill "$monitor" 2>/dev/null || true
  wait "$monitor" || true
  echo "monitor:"
  sed -n -E "s/^(clock connected|summary|lateness|early)/  &/p" "$out/monitor-$variant.log"
  echo "clock log:"
  sed -n "1,8s/^/  /p" "$out/clock-$variant.log"
  if [[ $state != active ]] || ! grep -q "^summary: .* 5 clock" "$out/monitor-$variant.log"; then
    failed=1
    as_user systemctl --user status --no-pager velmora.service | sed "s/^/  /" || true
    echo "  (killed by SIGSYS: the kernel log names the call, audit type=1326 syscall=N)"
  fi
  as_user systemctl --user stop velmora.service
done

# Failures that last must end in "failed", never in a restart for ever: no
# display (status 2) restarts nothing; a program that is gone (203/EXEC, as
# after the package is removed) restarts until the start limit, reached
# sooner here with a shorter pause than the unit'"'"'s.
for variant in no-display program-gone; do
  if [[ $variant == no-display ]]; then
    printf "[Service]\nStandardError=truncate:%s\n" "$out/clock-$variant.log" \
      >"$units/velmora.service.d/try.conf"
  else
    printf "[Service]\nExecStart=\nExecStart=%s\nRestartSec=100ms\n" "$scratch/no-such-program" \
      >"$units/velmora.service.d/try.conf"
  fi
  as_user systemctl --user daemon-reload
  as_user systemctl --user reset-failed velmora.service 2>/dev/null || true
  as_user systemctl --user start velmora.service 2>/dev/null || true
  for _ in $(seq 300); do
    # SubState: between two starts ActiveState may read "failed" too.
    state=$(as_user systemctl --user show -p SubState --value velmora.service)
    [[ $state == failed ]] && break
    sleep 0.1
  done
  show=$(as_user systemctl --user show -p Result -p NRestarts -p ExecMainStatus velmora.service |
    tr "\n" " ")
  echo
  echo "== $variant: velmora.service $state, $show"
  if [[ $variant == no-display ]]; then
    expected="Result=exit-code NRestarts=0 ExecMainStatus=2"
  else
    # Five starts within the interval of the limit, the first and four
    # restarts: the fifth restart is refused, and no job is left queued.
    expected="NRestarts=5 ExecMainStatus=203"
  fi
  for word in $expected; do
    [[ " $show " == *" $word "* ]] || { echo "  expected $word" >&2; failed=1; }
  done
  [[ $state == failed ]] || failed=1
  jobs=$(as_user systemctl --user list-jobs --no-legend velmora.service)
  [[ -z $jobs ]] || { echo "  still queued: $jobs" >&2; failed=1; }
  as_user systemctl --user reset-failed velmora.service 2>/dev/null || true
done
exit "$failed"
'
"$root/scripts/netns-run.sh" bash -c "$inside" try-user-unit "$root" "$build" "$scratch" "$user" "$manager"
