#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the fault campaign in each mode given, side by side, each in a private
# network namespace of its own (where it makes its second host). Every line is
# shown as it comes, marked with its mode, and kept in BUILD/chaos-MODE.log;
# the tables follow at the end. Fails when any run found a violation.
#
# Usage: scripts/chaos.sh BUILD SECONDS SEED PRELOAD MODE...   (SEED, PRELOAD may be empty)
set -uo pipefail

if [[ $# -lt 5 ]]; then
  echo "usage: $0 build-directory seconds seed preload mode..." >&2
  exit 2
fi
build=$1 seconds=$2 seed=$3 preload=$4
shift 4

arguments=(--seconds "$seconds")
[[ -n $seed ]] && arguments+=(--seed "$seed")
[[ -n $preload ]] && arguments+=(--preload "$(realpath "$preload")")

declare -A runs
for mode in "$@"; do
  (
    set -o pipefail
    QT_LOGGING_RULES="*.warning=false" \
      "$(dirname "$0")/netns-run.sh" "$build/bench/bench_chaos" --mode "$mode" "${arguments[@]}" 2>&1 |
      tee "$build/chaos-$mode.log" | sed -u "s/^/$mode | /"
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
  tac "$build/chaos-$mode.log" | sed -n '1,/^fault campaign:/p' | tac
done
exit $status
