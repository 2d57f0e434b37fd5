#!/usr/bin/env bash
# Both conversion paths on several kinds of clip, each against one ffmpeg command doing the same
# visible work, in one run:
# - wallpaper (`korvane_bench_wallpaper`, the handler the CLI and the screens use): cut 3 s around
#   the middle, speed up to the template's duration, 60 pictures a second as our movie has, scale
#   and crop to 1080 x 1920, libx265 with our settings;
# - classic (`korvane convert --classic`): ffmpeg's default x264 re-encode with the audio copied.
# Per clip and path: wall time of ours and ffmpeg's, the ratio ours / ffmpeg (1.0 or lower is the
# goal), SSIM of both movies against a lossless reference of that work (and of ours against one that
# picks source frames as our renderer does), peak memory of both; for
# the wallpaper, each stage's share of our time and how often progress moved.
#
#   bench/wallpaper.sh [build-dir] [clip-kind...]
#   clip kinds: bench (default), testsrc2, phone, 4k-hevc10, classic-testsrc2
#   (build the korvane_bench_wallpaper and korvane targets first)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(bench)
ours=$build/bench/wallpaper/korvane_bench_wallpaper
korvane=$build/cli/korvane
[ -x "$ours" ] || { echo "build the korvane_bench_wallpaper target first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The HEVC settings of platform/media/VideoEncoder.cpp, as ffmpeg options.
settings="-c:v libx265 -preset fast -crf 22 -profile:v main -g 30 -pix_fmt yuv420p
  -x265-params log-level=error:open-gop=0:repeat-headers=0:info=0:rc-lookahead=5"
# The bundled template's duration, which the motion is sped up to.
motion=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$root/resources/metadata.mov")

measure() {  # prints "seconds peak-KiB"; the command's standard output goes to $work/stdout
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/stdout" 2>"$work/stderr" || { cat "$work/stderr" >&2; exit 1; }
  cat "$work/time"
}

# SSIM (all planes) of a movie against the reference, as ffmpeg's ssim filter computes it.
ssim() {
  ffmpeg -v info -i "$1" -i "$2" -lavfi "[0:v]setpts=PTS-STARTPTS[a];[1:v]setpts=PTS-STARTPTS[b];[a][b]ssim" \
    -f null - 2>&1 | sed -n 's/.*All:\([0-9.]*\).*/\1/p' | tail -1
}

# Makes the clip of a kind at $work/<kind>.mov.
make_clip() {
  local out=$work/$1.mov
  case $1 in
    bench)  # 10 s portrait 1080 x 1920 30 fps with grain, a camera's high rate
      ffmpeg -v error -y -f lavfi -i "testsrc2=s=1080x1920:r=30,noise=alls=6:allf=t" -t 10 \
        -c:v libx264 -preset veryfast -crf 14 -pix_fmt yuv420p "$out" ;;
    testsrc2|classic-testsrc2)  # 10 s 1920 x 1080 30 fps H.264 + AAC, x264's default GOP
      ffmpeg -v error -y -f lavfi -i "testsrc2=s=1920x1080:r=30" -f lavfi -i "sine=frequency=440" -t 10 \
        -c:v libx264 -pix_fmt yuv420p -c:a aac "$out" ;;
    phone)  # 10 s landscape-coded 1920 x 1080 shown turned 90 degrees, with audio, 1 s GOP
      ffmpeg -v error -y -f lavfi -i "testsrc2=s=1920x1080:r=30,noise=alls=4:allf=t" -f lavfi \
        -i "sine=frequency=440" -t 10 -c:v libx264 -preset veryfast -crf 18 -g 30 -pix_fmt yuv420p \
        -c:a aac -metadata:s:v:0 rotate=90 "$out" ;;
    4k-hevc10)  # 10 s 3840 x 2160 30 fps HEVC Main 10
      ffmpeg -v error -y -f lavfi -i "testsrc2=s=3840x2160:r=30" -t 10 -c:v libx265 -preset ultrafast \
        -pix_fmt yuv420p10le -tag:v hvc1 -x265-params log-level=error "$out" ;;
    *) echo "unknown clip kind $1" >&2; exit 2 ;;
  esac
}

wallpaper() {
  local kind=$1 source=$work/$1.mov
  local cut="-ss 3.5 -t 3"
  local picture="setpts=PTS*$motion/3,fps=60,scale=1080:1920:force_original_aspect_ratio=increase,crop=1080:1920"
  rm -rf "${work:?}/home"
  read -r oursTime oursMemory < <(KORVANE_HOME=$work/home measure "$ours" "$source")
  cp "$work/stdout" "$work/stages"
  # The run's own working folder keeps the wallpaper movie: the benchmark never removes it.
  local movie
  movie=$(find "$work/home" -name live0.mov | head -1)
  # shellcheck disable=SC2086
  read -r theirTime theirMemory < <(measure ffmpeg -v error -y $cut -i "$source" -an -vf "$picture" \
    $settings "$work/ffmpeg.mov")
  # shellcheck disable=SC2086
  ffmpeg -v error -y $cut -i "$source" -an -vf "$picture" -c:v libx264 -qp 0 -pix_fmt yuv420p "$work/reference.mov"
  # ffmpeg's fps filter shows at each output time the source picture nearest to it; our movie the
  # one on screen then (the latest that started), as a video composition draws. On moving pictures
  # the two choices differ by a source frame about half the time, so ours is also judged against a
  # lossless reference that picks as it does (round=up: a picture counts from the slot it starts in).
  # shellcheck disable=SC2086
  ffmpeg -v error -y $cut -i "$source" -an -vf "${picture/fps=60/fps=60:round=up}" -c:v libx264 -qp 0 \
    -pix_fmt yuv420p "$work/onscreen.mov"
  report "wallpaper $kind" "$(ssim "$movie" "$work/reference.mov")" "$(ssim "$work/ffmpeg.mov" "$work/reference.mov")"
  echo "    SSIM of ours against the on-screen reference: $(ssim "$movie" "$work/onscreen.mov")"
  awk '
    BEGIN { n = 0 }
    $1 == "stage" { name[n] = $2; at[n] = $3; n++ }
    $1 == "done"  { total = $2 }
    $1 == "progress" { progress = $0 }
    END {
      for (i = 0; i < n; i++) {
        end = (i + 1 < n) ? at[i + 1] : total
        printf "    %-11s %7.2f s %5.1f %%\n", name[i], end - at[i], 100 * (end - at[i]) / total
      }
      print "    " progress
    }' "$work/stages"
}

classic() {
  local kind=$1 source=$work/$1.mov
  [ -x "$korvane" ] || { echo "build the korvane target first" >&2; exit 1; }
  rm -rf "${work:?}/home" "${work:?}/out" && mkdir -p "$work/out"
  read -r oursTime oursMemory < <(KORVANE_HOME=$work/home measure "$korvane" convert "$source" --classic -o "$work/out")
  read -r theirTime theirMemory < <(measure ffmpeg -v error -y -i "$source" -c:v libx264 -c:a copy "$work/ffmpeg.mov")
  local movie
  movie=$(find "$work/out" -iname '*.mov' | head -1)
  report "classic $kind" "$(ssim "$movie" "$source")" "$(ssim "$work/ffmpeg.mov" "$source")"
}

report() {  # work, SSIM of ours, SSIM of ffmpeg's
  printf "%-24s %8.2f %8.2f %6.2f %8s %8s %9.1f %9.1f\n" "$1" "$oursTime" "$theirTime" \
    "$(echo "$oursTime / $theirTime" | bc -l)" "$2" "$3" "$(echo "$oursMemory / 1024" | bc -l)" \
    "$(echo "$theirMemory / 1024" | bc -l)"
}

printf "%-24s %8s %8s %6s %8s %8s %9s %9s\n" work "ours s" "ffmpeg s" ratio "SSIM" "ff SSIM" "ours MiB" "ff MiB"
for kind in "${kinds[@]}"; do
  make_clip "$kind"
  case $kind in
    classic-*) classic "$kind" ;;
    *) wallpaper "$kind" ;;
  esac
done
