#!/usr/bin/env bash
# Ten 12-megapixel (4032 × 3024) JPEGs joined into a 1440 × 1080 H.264 movie, one second each:
# our image requests and photo sequence renderer against an ffmpeg image-sequence command with the
# same picture size, frame times (two pictures a second) and encoder settings, in one run. Prints
# wall time, CPU time (user + system), the ratios ours / ffmpeg (1.2 or lower is the goal) and
# peak memory; ten decoded photos alone would take 465 MiB.
#
#   bench/photos.sh [build-dir]   (build the korvane_bench_photos target first)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
ours=$build/bench/korvane_bench_photos
[ -x "$ours" ] || { echo "build the korvane_bench_photos target first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Camera-like photos: detail and grain everywhere, a different picture each.
for i in $(seq -w 1 10); do
  ffmpeg -v error -y -f lavfi -i "testsrc2=s=4032x3024,noise=alls=12:allf=t" -ss "$i" -frames:v 1 -q:v 3 \
    "$work/photo$i.jpg"
done

# The settings of platform/media/VideoEncoder.cpp, as ffmpeg options.
settings="-c:v libx264 -preset faster -crf 20 -profile:v high -pix_fmt yuv420p -g 30 -flags +cgop \
  -color_primaries bt709 -color_trc bt709 -colorspace bt709 -color_range tv"

measure() {  # prints "wall-seconds cpu-seconds peak-KiB"
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || { cat "$work/stderr" >&2; exit 1; }
  read -r wall user system memory <"$work/time"
  echo "$wall $(echo "$user + $system" | bc -l) $memory"
}

read -r oursTime oursCpu oursMemory < <(KORVANE_HOME=$work/home measure "$ours" "$work/ours.mp4" "$work"/photo*.jpg)
# shellcheck disable=SC2086
read -r theirTime theirCpu theirMemory < <(measure ffmpeg -v error -y -framerate 1 -i "$work/photo%02d.jpg" \
  -vf "scale=1440:1080:flags=bilinear:out_color_matrix=bt709:out_range=tv,fps=2" $settings "$work/ffmpeg.mp4")

for file in "$work/ours.mp4" "$work/ffmpeg.mp4"; do
  ffprobe -v error -select_streams v:0 -count_packets \
    -show_entries stream=width,height,nb_read_packets:format=duration -of csv=p=0 "$file" | paste -sd' ' |
    sed "s|^|$(basename "$file"): size, samples, seconds: |"
done
printf "%9s %9s %6s %9s %9s %6s %11s %11s\n" "ours (s)" "ffmpeg" ratio "ours cpu" "ffmpeg" ratio "ours (MiB)" "ffmpeg"
printf "%9.2f %9.2f %6.2f %9.2f %9.2f %6.2f %11.1f %11.1f\n" "$oursTime" "$theirTime" \
  "$(echo "$oursTime / $theirTime" | bc -l)" "$oursCpu" "$theirCpu" "$(echo "$oursCpu / $theirCpu" | bc -l)" \
  "$(echo "$oursMemory / 1024" | bc -l)" "$(echo "$theirMemory / 1024" | bc -l)"
