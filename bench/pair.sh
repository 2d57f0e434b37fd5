#!/usr/bin/env bash
# `korvane pair` of a photo and a 10 s 1080p H.264/AAC clip, which copies the video and sound and
# adds the pairing, against `ffmpeg -c copy` remuxing the same clip into a QuickTime movie, in one
# run. Prints wall time, the ratio ours / ffmpeg and peak memory; then the same pair made with
# --reencode, the way it was made before samples were kept.
#
#   bench/pair.sh [build-dir]     (build the korvane target first)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
korvane=$build/cli/korvane
[ -x "$korvane" ] || { echo "build the korvane target first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

measure() {  # prints "seconds peak-KiB"
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || { cat "$work/stderr" >&2; exit 1; }
  cat "$work/time"
}

source=$work/clip.mp4
ffmpeg -v error -y -f lavfi -i "testsrc2=s=1920x1080:r=30,noise=alls=6:allf=t" -f lavfi -i "sine=duration=10" \
  -t 10 -c:v libx264 -preset veryfast -crf 18 -bf 3 -pix_fmt yuv420p -c:a aac -shortest "$source"
ffmpeg -v error -y -f lavfi -i "testsrc2=s=1920x1080" -frames:v 1 -q:v 2 "$work/photo.jpg"

read -r oursTime oursMemory < <(KORVANE_HOME=$work/home measure "$korvane" pair "$work/photo.jpg" "$source" -o "$work/out")
read -r theirTime theirMemory < <(measure ffmpeg -v error -y -i "$source" -c copy "$work/ffmpeg.mov")
read -r oldTime oldMemory < <(KORVANE_HOME=$work/home measure "$korvane" pair "$work/photo.jpg" "$source" \
  -o "$work/reencoded" --reencode)

for stream in v a; do
  for file in "$source" "$work/out/clip.MOV"; do
    ffmpeg -v error -i "$file" -map 0:$stream -c copy -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}' | md5sum
  done | uniq | wc -l | grep -qx 1 || { echo "the paired movie's $stream samples differ from the source's" >&2; exit 1; }
done

mib() { echo "$1 / 1024" | bc -l; }
printf "%-26s %10s %10s %7s %12s %12s\n" work "ours (s)" "ffmpeg (s)" ratio "ours (MiB)" "ffmpeg (MiB)"
printf "%-26s %10.2f %10.2f %7.2f %12.1f %12.1f\n" "pair 10 s 1080p" "$oursTime" "$theirTime" \
  "$(echo "$oursTime / $theirTime" | bc -l)" "$(mib "$oursMemory")" "$(mib "$theirMemory")"
printf "%-26s %10.2f %10s %7.2f %12.1f\n" "pair --reencode (before)" "$oldTime" "" \
  "$(echo "$oldTime / $theirTime" | bc -l)" "$(mib "$oldMemory")"
echo "video and audio samples of the pair: identical to the source's"
