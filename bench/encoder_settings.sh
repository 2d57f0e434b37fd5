#!/usr/bin/env bash
# The measurement behind the encoder settings in platform/media/VideoEncoder.cpp: for each
# candidate (encoder, preset, CRF), the encode time, the bitrate and the SSIM against the source
# of a 2 s, 540 × 960 camera-like clip (portrait, moving pattern plus light grain; a quarter of
# a phone frame so the table is quick on two cores). Runs ffmpeg only.
#
#   bench/encoder_settings.sh
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source=$work/source.mov
ffmpeg -v error -y -f lavfi -i "testsrc2=s=540x960:r=30,noise=alls=3:allf=t" -t 2 -c:v libx264 -qp 0 \
  -pix_fmt yuv420p "$source"

candidates=(
  "libx264 faster 18" "libx264 faster 20" "libx264 faster 23" "libx264 medium 20"
  "libx265 fast 20" "libx265 fast 22" "libx265 fast 25" "libx265 medium 22"
)
printf "%-8s %-9s %4s %9s %12s %8s\n" encoder preset crf "time (s)" "bitrate (kb/s)" SSIM
for candidate in "${candidates[@]}"; do
  read -r encoder preset crf <<<"$candidate"
  extra=""
  [ "$encoder" = libx265 ] && extra="-x265-params log-level=error:open-gop=0"
  start=$(date +%s.%N)
  # shellcheck disable=SC2086
  ffmpeg -v error -y -i "$source" -c:v "$encoder" -preset "$preset" -crf "$crf" -g 30 -pix_fmt yuv420p $extra \
    "$work/out.mov"
  end=$(date +%s.%N)
  bitrate=$(ffprobe -v error -select_streams v:0 -show_entries stream=bit_rate -of csv=p=0 "$work/out.mov")
  ssim=$(ffmpeg -i "$work/out.mov" -i "$source" -lavfi ssim -f null - 2>&1 | grep -o 'All:[0-9.]*' | cut -d: -f2)
  printf "%-8s %-9s %4s %9.1f %12d %8s\n" "$encoder" "$preset" "$crf" "$(echo "$end - $start" | bc -l)" \
    "$((bitrate / 1000))" "$ssim"
done
