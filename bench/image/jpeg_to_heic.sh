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

# Runs a command under /usr/bin/time; prints "<wall seconds> <CPU seconds> <peak KiB>". CPU time
# is the steadier figure on a shared machine.
measure() {
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null 2>&1
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/time"
}

read -r ours ours_cpu ours_kib < <(measure "$build/bench/image/bench_jpeg_to_heic" "$work/in.jpg" "$work/ours.heic" "0.$quality")
read -r djpeg djpeg_cpu djpeg_kib < <(measure djpeg -outfile "$work/in.ppm" "$work/in.jpg")
read -r heifenc heifenc_cpu heifenc_kib < <(measure heif-enc -q "$quality" -o "$work/theirs.heic" "$work/in.jpg")

echo "input: 4032 x 3024 JPEG, HEIC quality $quality"
row() { printf "%-26s wall %6.2f s  cpu %6.2f s  peak %7d KiB  %s\n" "$@"; }
row "ours (decode + HEIC)" "$ours" "$ours_cpu" "$ours_kib" "$(stat -c %s "$work/ours.heic") bytes"
row "djpeg (decode only)" "$djpeg" "$djpeg_cpu" "$djpeg_kib" ""
row "heif-enc (decode + HEIC)" "$heifenc" "$heifenc_cpu" "$heifenc_kib" "$(stat -c %s "$work/theirs.heic") bytes"
awk -v a="$heifenc" -v b="$ours" -v c="$heifenc_cpu" -v d="$ours_cpu" \
  'BEGIN { printf "ratio heif-enc / ours: wall %.2f, cpu %.2f (above 1 means ours is faster)\n", a / b, c / d }'
