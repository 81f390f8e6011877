#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Shows the whole system on this machine without touching the real network:
# inside a private network namespace the bus monitor answers the discovery
# probe, and the clock, in its default mode, finds it, connects, logs on and
# sends a telegram every second; the monitor prints each one as it arrives,
# and the clock's log shows beside it.
# Ctrl-C ends both, and the monitor prints its summary.
#
# Usage: scripts/demo.sh [build directory]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
for program in velmora zlvbus-monitor; do
  if [[ ! -x $build/$program ]]; then
    echo "demo: $build/$program is missing; run 'make build' first." >&2
    exit 1
  fi
done

# shellcheck disable=SC2016
inside='
set -u
build=$1
scratch=$(mktemp -d)   # no configuration file there: the default mode
clock=""
monitor=""
stop() {
  trap "" INT TERM
  # Under xvfb-run the clock is its child: ending the clock lets xvfb-run end
  # its X server and remove its own temporary directory.
  if [[ -n $clock ]]; then
    pkill -TERM -P "$clock" -x velmora 2>/dev/null || kill -TERM "$clock" 2>/dev/null
  fi
  # Background jobs of a script ignore Ctrl-C: the monitor is told by SIGTERM.
  [[ -n $monitor ]] && kill -TERM "$monitor" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$scratch"
  exit 0
}
trap stop INT TERM

"$build/zlvbus-monitor" --announce &
monitor=$!

if [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; then
  where="on your display"
  launch=()
elif command -v xvfb-run >/dev/null; then
  where="on a virtual screen (xvfb-run), as this session has no display"
  launch=(xvfb-run -a)
else
  where="without a screen (offscreen), as this session has no display"
  launch=(env QT_QPA_PLATFORM=offscreen)
fi
echo "demo: starting the clock $where; Ctrl-C ends the demo."
# In a session of its own, Ctrl-C does not reach the clock (or xvfb-run, which
# would die without cleaning up): stop() ends it.
# Its log comes out beside the lines of the monitor, each marked clock |.
# The server it finds lives in the namespace only, not for the clock of the user.
(cd "$scratch" && export XDG_STATE_HOME="$scratch/state" && exec setsid "${launch[@]}" "$build/velmora" 2> >(sed -u "s/^/clock | /" >&2)) &
clock=$!
wait "$monitor"
stop
'
exec "$root/scripts/netns-run.sh" bash -c "$inside" demo "$build"
