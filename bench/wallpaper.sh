#!/usr/bin/env bash
# The whole `--wallpaper` conversion of a 10 s 1080 x 1920 30 fps clip against one ffmpeg command
# doing the same visible work (cut 3 s around the middle, speed up to the template's duration,
# 60 pictures a second as our movie has, scale and crop to 1080 x 1920, libx265 with our settings),
# in one run. Prints wall time, the ratio ours / ffmpeg (1.5 or lower is the goal), peak memory,
# and each stage's share of our time.
#
#   bench/wallpaper.sh [build-dir]     (build korvane_bench_wallpaper first)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
ours=$build/bench/wallpaper/korvane_bench_wallpaper
[ -x "$ours" ] || { echo "build the korvane_bench_wallpaper target first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The HEVC settings of platform/media/VideoEncoder.cpp, as ffmpeg options.
settings="-c:v libx265 -preset fast -crf 22 -profile:v main -g 30 -pix_fmt yuv420p
  -x265-params log-level=error:open-gop=0:repeat-headers=0:info=0"
# The bundled template's duration, which the motion is sped up to.
motion=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$root/resources/metadata.mov")

measure() {  # prints "seconds peak-KiB"; the command's standard output goes to $work/stdout
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/stdout" 2>"$work/stderr" || { cat "$work/stderr" >&2; exit 1; }
  cat "$work/time"
}

source=$work/clip.mov
ffmpeg -v error -y -f lavfi -i "testsrc2=s=1080x1920:r=30,noise=alls=6:allf=t" -t 10 \
  -c:v libx264 -preset veryfast -crf 14 -pix_fmt yuv420p "$source"

read -r oursTime oursMemory < <(KORVANE_HOME=$work/home measure "$ours" "$source")
cp "$work/stdout" "$work/stages"
# shellcheck disable=SC2086
read -r theirTime theirMemory < <(measure ffmpeg -v error -y -ss 3.5 -t 3 -i "$source" \
  -vf "setpts=PTS*$motion/3,fps=60,scale=1080:1920:force_original_aspect_ratio=increase,crop=1080:1920" \
  -an $settings "$work/ffmpeg.mov")

printf "%-26s %10s %10s %7s %12s %12s\n" work "ours (s)" "ffmpeg (s)" ratio "ours (MiB)" "ffmpeg (MiB)"
printf "%-26s %10.2f %10.2f %7.2f %12.1f %12.1f\n" "wallpaper 10 s 1080x1920" "$oursTime" "$theirTime" \
  "$(echo "$oursTime / $theirTime" | bc -l)" "$(echo "$oursMemory / 1024" | bc -l)" "$(echo "$theirMemory / 1024" | bc -l)"
echo
echo "our stages (share of the conversion):"
awk '
  BEGIN { n = 0 }
  $1 == "stage" { name[n] = $2; at[n] = $3; n++ }
  $1 == "done"  { total = $2 }
  END {
    for (i = 0; i < n; i++) {
      end = (i + 1 < n) ? at[i + 1] : total
      printf "  %-11s %7.2f s %5.1f %%\n", name[i], end - at[i], 100 * (end - at[i]) / total
    }
  }' "$work/stages"
