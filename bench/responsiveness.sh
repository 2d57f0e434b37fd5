#!/usr/bin/env bash
# A 10 s 1080p movie converted from the menu under a real X server: the longest gap between the
# overlay spinner's paints while converting, against the same spinner idle (see
# bench/responsiveness/ResponsivenessBench.cpp). The target is under 100 ms.
#
#   bench/responsiveness.sh [build-dir]   (build the korvane_bench_responsiveness target first)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
program=$build/bench/responsiveness/korvane_bench_responsiveness
[ -x "$program" ] || { echo "build the korvane_bench_responsiveness target first" >&2; exit 1; }
work=$(mktemp -d)
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x900x24 -noreset >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
ffmpeg -v error -f lavfi -i "testsrc2=s=1920x1080:r=30:d=10" -f lavfi -i "sine=d=10" -c:v libx264 -preset fast \
  -pix_fmt yuv420p -c:a aac "$work/movie.mp4"
DISPLAY=$display QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work KORVANE_HOME=$work/home "$program" "$work/movie.mp4"
