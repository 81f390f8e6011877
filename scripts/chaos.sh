#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the fault campaign in each mode given, side by side, each in a private
# network namespace of its own (where it makes its second host and the switch
# in between). Every line is shown as it comes, marked with its mode, and kept
# in BUILD/chaos-MODE.log; the tables follow at the end. Fails when any run
# found a violation. With a library preloaded the logs are
# BUILD/chaos-MODE-preload.log.
#
# Usage: scripts/chaos.sh BUILD SECONDS SEED PRELOAD MODE...   (SEED, PRELOAD may be empty)
set -uo pipefail

if [[ $# -lt 5 ]]; then
  echo "usage: $0 build-directory seconds seed preload mode..." >&2
  exit 2
fi
build=$1 seconds=$2 seed=$3 preload=$4
shift 4

for mode in "$@"; do
  if [[ $mode != neu && $mode != udp ]]; then
    echo "chaos: CHAOS_MODES wants neu and/or udp, not '$mode'" >&2
    exit 2
  fi
done

arguments=(--seconds "$seconds")
[[ -n $seed ]] && arguments+=(--seed "$seed")
# A run with a library preloaded keeps its log apart from the real runs.
suffix=
if [[ -n $preload ]]; then
  if ! library=$(realpath -e "$preload"); then
    echo "chaos: no library $preload" >&2
    exit 2
  fi
  arguments+=(--preload "$library")
  suffix=-preload
fi

declare -A runs
for mode in "$@"; do
  (
    set -o pipefail
    QT_LOGGING_RULES="*.warning=false" \
      "$(dirname "$0")/netns-run.sh" "$build/bench/bench_chaos" --mode "$mode" "${arguments[@]}" 2>&1 |
      tee "$build/chaos-$mode$suffix.log" | sed -u "s/^/$mode | /"
  ) &
  runs[$mode]=$!
done

status=0
for mode in "$@"; do
  wait "${runs[$mode]}" || status=1
done
for mode in "$@"; do
  echo
  # The table is everything from the run's last headline on.
  tac "$build/chaos-$mode$suffix.log" | sed -n '1,/^fault campaign:/p' | tac
done
exit $status
