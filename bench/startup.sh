#!/usr/bin/env bash
# The desktop application's start to its first painted window against the smallest Qt Widgets
# program's (one empty window), both under the same X server, each run ten times in turn. Prints
# the median whole-process time (loading, start-up, first paint), the median time from main() to
# the first paint, the ratio ours / baseline and peak memory. A fresh KORVANE_HOME per run: the
# first launch (the onboarding, with its movie) is the slower one.
#
#   bench/startup.sh [build-dir]   (build the korvane_bench_startup target first)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
program=$build/bench/startup/korvane_bench_startup
[ -x "$program" ] || { echo "build the korvane_bench_startup target first" >&2; exit 1; }
work=$(mktemp -d)
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x900x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
export DISPLAY=$display QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work

run() {  # prints "wall-ms main-to-paint-ms peak-KiB"
  local home=$work/home-$RANDOM
  KORVANE_HOME=$home /usr/bin/time -f "%e %M" -o "$work/time" "$program" "$@" >"$work/out" 2>"$work/err" ||
    { cat "$work/err" >&2; exit 1; }
  read -r wall memory <"$work/time"
  echo "$(echo "$wall * 1000" | bc -l | cut -d. -f1) $(tail -1 "$work/out") $memory"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

for _ in $(seq 10); do
  run >>"$work/ours"
  run --baseline >>"$work/baseline"
done
oursWall=$(cut -d' ' -f1 "$work/ours" | median)
oursPaint=$(cut -d' ' -f2 "$work/ours" | median)
oursMemory=$(cut -d' ' -f3 "$work/ours" | median)
baseWall=$(cut -d' ' -f1 "$work/baseline" | median)
basePaint=$(cut -d' ' -f2 "$work/baseline" | median)
baseMemory=$(cut -d' ' -f3 "$work/baseline" | median)
printf 'first window, whole process:  Korvane %s ms   minimal Qt program %s ms   ratio %.2f\n' \
  "$oursWall" "$baseWall" "$(echo "$oursWall / $baseWall" | bc -l)"
printf 'first window, from main():    Korvane %s ms   minimal Qt program %s ms\n' "$oursPaint" "$basePaint"
printf 'peak memory:                  Korvane %s KiB  minimal Qt program %s KiB\n' "$oursMemory" "$baseMemory"
