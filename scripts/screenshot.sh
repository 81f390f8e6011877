#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the README's picture of the clock: on a virtual screen (Xvfb) with a
# small window manager for the frame, inside a private network namespace, the
# clock in its default mode finds the bus monitor, connects and logs on; once
# it has sent a few telegrams, its window is captured, frame and all.
#
# Usage: scripts/screenshot.sh [build directory] [output.png]
#        (default: build, docs/screenshot.png)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
output=${2:-$root/docs/screenshot.png}
mkdir -p "$(dirname "$output")"
output=$(cd "$(dirname "$output")" && pwd)/$(basename "$output")

# shellcheck disable=SC2016
inside='
set -euo pipefail
build=$1
output=$2
scratch=$(mktemp -d)   # no configuration file there: the default mode
pids=()
cleanup() {
  kill "${pids[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

Xvfb -displayfd 3 -nolisten tcp -screen 0 480x200x24 3>"$scratch/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [[ -s $scratch/display ]] && break; sleep 0.1; done
export DISPLAY=:$(cat "$scratch/display")
"$build/zlvbus-monitor" --announce >"$scratch/monitor.log" 2>&1 &
pids+=($!)
(cd "$scratch" && XDG_STATE_HOME="$scratch/state" exec "$build/velmora" >/dev/null 2>&1) &
pids+=($!)

# The window manager comes second: it frames the windows it finds mapped
# when it starts, where a window mapped while it is still starting up may
# be missed.
until_true() {
  for _ in $(seq 100); do "$@" && return 0; sleep 0.1; done
  echo "screenshot: timed out waiting for: $*" >&2
  return 1
}
mapped() { xwininfo -name Echtzeituhr 2>/dev/null | grep -q IsViewable; }
framed() { xprop -name Echtzeituhr _NET_FRAME_EXTENTS 2>/dev/null | grep -q " = "; }
# Three telegrams: connected and logged on, the status line settled.
three_telegrams() { [[ $(grep -c " clock " "$scratch/monitor.log") -ge 3 ]]; }
until_true mapped
HOME=$scratch openbox >/dev/null 2>&1 &
pids+=($!)
until_true framed
until_true three_telegrams || { cat "$scratch/monitor.log" >&2; exit 1; }

# The window with the frame the window manager drew around it.
extents=$(xprop -name Echtzeituhr _NET_FRAME_EXTENTS | sed -n "s/.* = //p" | tr -d ",")
read -r left right top bottom <<<"$extents"
info=$(xwininfo -name Echtzeituhr)
x=$(sed -n "s/.*Absolute upper-left X: *//p" <<<"$info")
y=$(sed -n "s/.*Absolute upper-left Y: *//p" <<<"$info")
width=$(sed -n "s/.*Width: *//p" <<<"$info")
height=$(sed -n "s/.*Height: *//p" <<<"$info")
xwd -silent -root | xwdtopnm -quiet | pamdepth 255 |
  pamcut -left $((x - left)) -top $((y - top)) \
    -width $((width + left + right)) -height $((height + top + bottom)) |
  pnmtopng -compression 9 >"$output"
'
"$root/scripts/netns-run.sh" bash -c "$inside" screenshot "$build" "$output"
echo "screenshot: $output"
