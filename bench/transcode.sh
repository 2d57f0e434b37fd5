#!/usr/bin/env bash
# Decode to BGRA + encode (H.264, then HEVC) of a 1080 × 1920, 30 fps camera-like clip: our reader
# and writer against the ffmpeg command doing the same work with the same encoder settings, in one
# run. Prints wall time, the ratio ours / ffmpeg (1.2 or lower is the goal) and peak memory, for a
# 5 s and a 10 s clip so that memory can be seen not to grow with the clip's length.
#
#   bench/transcode.sh [build-dir]     (build the korvane_bench_transcode target first)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
ours=$build/bench/korvane_bench_transcode
[ -x "$ours" ] || { echo "build the korvane_bench_transcode target first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The settings of platform/media/VideoEncoder.cpp, as ffmpeg options.
common="-pix_fmt yuv420p -g 30 -flags +cgop -color_primaries bt709 -color_trc bt709 -colorspace bt709 -color_range tv -r 30"
declare -A settings=(
  [h264]="-c:v libx264 -preset faster -crf 20 -profile:v high $common"
  [hevc]="-c:v libx265 -preset fast -crf 22 -profile:v main -tag:v hvc1 -x265-params log-level=error:open-gop=0:repeat-headers=0:info=0 $common"
)

measure() {  # prints "seconds peak-KiB"
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || { cat "$work/stderr" >&2; exit 1; }
  cat "$work/time"
}

printf "%-6s %-5s %10s %10s %7s %12s %12s\n" length codec "ours (s)" "ffmpeg (s)" ratio "ours (MiB)" "ffmpeg (MiB)"
for seconds in 5 10; do
  source=$work/source-$seconds.mov
  ffmpeg -v error -y -f lavfi -i "testsrc2=s=1080x1920:r=30,noise=alls=6:allf=t" -t "$seconds" \
    -c:v libx264 -preset veryfast -crf 14 -pix_fmt yuv420p "$source"
  for codec in h264 hevc; do
    read -r oursTime oursMemory < <(measure "$ours" "$source" "$work/ours.mov" "$codec")
    # shellcheck disable=SC2086
    read -r theirTime theirMemory < <(measure ffmpeg -v error -y -i "$source" \
      -vf "format=bgra,scale=out_color_matrix=bt709:out_range=tv" ${settings[$codec]} "$work/ffmpeg.mov")
    printf "%-6s %-5s %10.2f %10.2f %7.2f %12.1f %12.1f\n" "${seconds}s" "$codec" "$oursTime" "$theirTime" \
      "$(echo "$oursTime / $theirTime" | bc -l)" "$(echo "$oursMemory / 1024" | bc -l)" "$(echo "$theirMemory / 1024" | bc -l)"
  done
done
