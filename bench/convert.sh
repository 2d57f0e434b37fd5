#!/usr/bin/env bash
# `korvane convert --classic` of a 10 s 1080p camera-like clip with audio, against the ffmpeg
# command doing the same visible work (H.264 with our encoder settings, audio copied), in one run.
# Prints wall time, the ratio ours / ffmpeg (1.15 or lower is the goal) and peak memory.
#
#   bench/convert.sh [build-dir]     (build the korvane target first)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
korvane=$build/cli/korvane
[ -x "$korvane" ] || { echo "build the korvane target first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The H.264 settings of platform/media/VideoEncoder.cpp, as ffmpeg options.
settings="-c:v libx264 -preset faster -crf 20 -profile:v high -pix_fmt yuv420p -g 30 -flags +cgop"

measure() {  # prints "seconds peak-KiB"
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || { cat "$work/stderr" >&2; exit 1; }
  cat "$work/time"
}

source=$work/clip.mov
ffmpeg -v error -y -f lavfi -i "testsrc2=s=1920x1080:r=30,noise=alls=6:allf=t" -f lavfi -i "sine=duration=10" \
  -t 10 -c:v libx264 -preset veryfast -crf 14 -pix_fmt yuv420p -c:a aac -shortest "$source"
mkdir -p "$work/out"
read -r oursTime oursMemory < <(KORVANE_HOME=$work/home measure "$korvane" convert "$source" --classic -o "$work/out")
# shellcheck disable=SC2086
read -r theirTime theirMemory < <(measure ffmpeg -v error -y -i "$source" $settings -c:a copy "$work/ffmpeg.mov")
printf "%-22s %10s %10s %7s %12s %12s\n" work "ours (s)" "ffmpeg (s)" ratio "ours (MiB)" "ffmpeg (MiB)"
printf "%-22s %10.2f %10.2f %7.2f %12.1f %12.1f\n" "convert 10 s 1080p" "$oursTime" "$theirTime" \
  "$(echo "$oursTime / $theirTime" | bc -l)" "$(echo "$oursMemory / 1024" | bc -l)" "$(echo "$theirMemory / 1024" | bc -l)"
