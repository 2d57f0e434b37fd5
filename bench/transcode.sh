#!/usr/bin/env bash
# Decode to BGRA + encode (H.264, then HEVC) of a 1080 × 1920, 30 fps camera-like clip: our reader
# and writer against the ffmpeg command doing the same work with the same encoder settings, in one
# run. Prints wall time, CPU time (user + system, which other load on the machine disturbs less),
# the ratios ours / ffmpeg of both (1.2 or lower is the goal) and peak memory, for a 5 s and a
# 10 s clip so that memory can be seen not to grow with the clip's length.
#
#   bench/transcode.sh [build-dir] [lengths...]   (build the korvane_bench_transcode target first;
#                                                  lengths in seconds, default "5 10")
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
lengths=("${@:2}")
[ ${#lengths[@]} -gt 0 ] || lengths=(5 10)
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

measure() {  # prints "wall-seconds cpu-seconds peak-KiB"
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || { cat "$work/stderr" >&2; exit 1; }
  read -r wall user system memory <"$work/time"
  echo "$wall $(echo "$user + $system" | bc -l) $memory"
}

printf "%-6s %-5s %9s %9s %6s %9s %9s %6s %11s %11s\n" length codec "ours (s)" "ffmpeg" ratio "ours cpu" "ffmpeg" ratio \
  "ours (MiB)" "ffmpeg"
for seconds in "${lengths[@]}"; do
  source=$work/source-$seconds.mov
  ffmpeg -v error -y -f lavfi -i "testsrc2=s=1080x1920:r=30,noise=alls=6:allf=t" -t "$seconds" \
    -c:v libx264 -preset veryfast -crf 14 -pix_fmt yuv420p "$source"
  for codec in h264 hevc; do
    read -r oursTime oursCpu oursMemory < <(measure "$ours" "$source" "$work/ours.mov" "$codec")
    # shellcheck disable=SC2086
    read -r theirTime theirCpu theirMemory < <(measure ffmpeg -v error -y -i "$source" \
      -vf "format=bgra,scale=out_color_matrix=bt709:out_range=tv" ${settings[$codec]} "$work/ffmpeg.mov")
    printf "%-6s %-5s %9.2f %9.2f %6.2f %9.2f %9.2f %6.2f %11.1f %11.1f\n" "${seconds}s" "$codec" "$oursTime" "$theirTime" \
      "$(echo "$oursTime / $theirTime" | bc -l)" "$oursCpu" "$theirCpu" "$(echo "$oursCpu / $theirCpu" | bc -l)" \
      "$(echo "$oursMemory / 1024" | bc -l)" "$(echo "$theirMemory / 1024" | bc -l)"
  done
done
