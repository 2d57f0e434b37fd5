#!/usr/bin/env bash
# Export sessions against ffmpeg doing the same visible work with the same x264 settings (the
# working-copy settings of platform/media/VideoEncoder.cpp), in one run:
#   window  the 3 s middle window (3.5 s to 6.5 s) of a 10 s 1080 × 1920 clip with audio,
#           HighestQuality into MPEG-4: video re-encoded, audio copied;
#   resize  a 1920 × 1080 clip filled into 1080 × 1920 through a video composition (scaled to
#           cover, centred, bilinear), one frame per 1/60 s, audio copied, movie header first.
# Prints wall and CPU time (user + system), the ratios ours / ffmpeg (1.2 or lower is the goal)
# and peak memory.
#
#   bench/export.sh [build-dir]   (build the korvane_bench_export target first)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
ours=$build/bench/korvane_bench_export
[ -x "$ours" ] || { echo "build the korvane_bench_export target first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

x264="-c:v libx264 -preset ultrafast -crf 18 -profile:v high -pix_fmt yuv420p -g 30 -flags +cgop \
-color_primaries bt709 -color_trc bt709 -colorspace bt709 -color_range tv"

measure() {  # prints "wall-seconds cpu-seconds peak-KiB"
  rm -f "${@: -1}" 2>/dev/null || true
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || { cat "$work/stderr" >&2; exit 1; }
  read -r wall user system memory <"$work/time"
  echo "$wall $(echo "$user + $system" | bc -l) $memory"
}

camera() {  # camera-like clip with audio: SIZE SECONDS PATH
  ffmpeg -v error -y -f lavfi -i "testsrc2=s=$1:r=30,noise=alls=6:allf=t" -f lavfi -i "sine=frequency=440:sample_rate=44100" \
    -t "$2" -c:v libx264 -preset veryfast -crf 14 -pix_fmt yuv420p -c:a aac "$3"
}

camera 1080x1920 10 "$work/portrait.mov"
camera 1920x1080 3 "$work/landscape.mov"

printf "%-7s %9s %9s %6s %9s %9s %6s %11s %11s\n" case "ours (s)" "ffmpeg" ratio "ours cpu" "ffmpeg" ratio "ours (MiB)" "ffmpeg"
row() {  # NAME, then the two measurements
  printf "%-7s %9.2f %9.2f %6.2f %9.2f %9.2f %6.2f %11.1f %11.1f\n" "$1" "$2" "$5" "$(echo "$2 / $5" | bc -l)" \
    "$3" "$6" "$(echo "$3 / $6" | bc -l)" "$(echo "$4 / 1024" | bc -l)" "$(echo "$7 / 1024" | bc -l)"
}

# The window: ffmpeg seeks exactly too (decoding from the key frame before 3.5 s).
read -r ourTime ourCpu ourMemory < <(measure "$ours" window "$work/portrait.mov" "$work/ours.mp4" 3.5 6.5)
# shellcheck disable=SC2086
read -r theirTime theirCpu theirMemory < <(measure ffmpeg -v error -y -ss 3.5 -t 3 -i "$work/portrait.mov" \
  $x264 -r 30 -c:a copy "$work/ffmpeg.mp4")
row window "$ourTime" "$ourCpu" "$ourMemory" "$theirTime" "$theirCpu" "$theirMemory"

# The resize: 1920 × 1080 scaled by 1920 / 1080 covers 1080 × 1920 with 3413 × 1920; its middle
# 1080 columns are the source's middle 607.5. ffmpeg crops those first and scales them bilinearly
# (less work than scaling the whole picture), then doubles the frames to 60 per second.
read -r ourTime ourCpu ourMemory < <(measure "$ours" resize "$work/landscape.mov" "$work/ours.mov" 1080 1920)
# shellcheck disable=SC2086
read -r theirTime theirCpu theirMemory < <(measure ffmpeg -v error -y -i "$work/landscape.mov" \
  -vf "crop=607.5:1080,scale=1080:1920:flags=bilinear,fps=60" $x264 -c:a copy -movflags +faststart "$work/ffmpeg.mov")
row resize "$ourTime" "$ourCpu" "$ourMemory" "$theirTime" "$theirCpu" "$theirMemory"
