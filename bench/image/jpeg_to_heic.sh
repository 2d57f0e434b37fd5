#!/usr/bin/env bash
# A 12-megapixel JPEG decoded and encoded as HEIC: our bench_jpeg_to_heic against djpeg (decode
# alone) and heif-enc (decode + encode with the same libheif/x265) on the same input, same quality.
#   bench/image/jpeg_to_heic.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_jpeg_to_heic >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
quality=80

ffmpeg -v error -f lavfi -i "testsrc2=size=4032x3024:rate=1" -frames:v 1 -q:v 2 "$work/in.jpg"

# Runs a command under /usr/bin/time; prints "<seconds> <peak KiB>".
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1
  cat "$work/time"
}

read -r ours ours_kib < <(measure "$build/bench/image/bench_jpeg_to_heic" "$work/in.jpg" "$work/ours.heic" "0.$quality")
read -r djpeg djpeg_kib < <(measure djpeg -outfile "$work/in.ppm" "$work/in.jpg")
read -r heifenc heifenc_kib < <(measure heif-enc -q "$quality" -o "$work/theirs.heic" "$work/in.jpg")

echo "input: 4032 x 3024 JPEG, HEIC quality $quality"
printf "ours (decode + HEIC):      %6.2f s  peak %7d KiB  %8d bytes\n" "$ours" "$ours_kib" "$(stat -c %s "$work/ours.heic")"
printf "djpeg (decode only):       %6.2f s  peak %7d KiB\n" "$djpeg" "$djpeg_kib"
printf "heif-enc (decode + HEIC):  %6.2f s  peak %7d KiB  %8d bytes\n" "$heifenc" "$heifenc_kib" "$(stat -c %s "$work/theirs.heic")"
awk -v a="$heifenc" -v b="$ours" 'BEGIN { printf "ratio heif-enc / ours: %.2f (above 1 means ours is faster)\n", a / b }'
