#!/usr/bin/env bash
# Page encoder benchmark, run by hand:
#
#   bench/pages/run.sh [BUILD_DIR] [REPEATS]     (default build/release, 5)
#
# Makes one A4 page at 300 dpi in grey and in colour (a scanned document: paper with sensor
# noise, text, a photo) and times, on the same pixels, interleaved, REPEATS times after one
# warm-up round (medians reported). A reference tool is timed as a whole process (reading its
# input included); for ours the save itself is timed inside the process (in the agent the page
# is in memory already), and the whole process is shown beside it (loading the page file
# included):
#   jpg   SavePageImage as a JPEG job: colour through the codec list (quality 75), grey through
#         ImgEncode.so (quality 90)            vs  cjpeg -quality 75 / -quality 90 on the PNM
#   tif   SavePageImage TIFF (LZW)              vs  tiffcp -c lzw on an uncompressed TIFF
#   png   SavePageImage PNG                     vs  ImageMagick convert PNM -> PNG
# Goals: jpg and tif no slower than their reference; png at least 2x faster than convert at no
# more than 1.15x its size. Also prints the memory that saving added above the loaded page
# (goal: at most one page-sized buffer).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
repeats=${2:-5}
tool="$build/bench/pages_bench"
[ -x "$tool" ] || { echo "run.sh: build it first: cmake --build $build --target pages_bench" >&2; exit 1; }
for program in cjpeg tiffcp convert; do
  command -v "$program" >/dev/null || { echo "run.sh: $program is not installed" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/ostrada-pagebench-XXXXXX")
trap 'rm -rf "$work"' EXIT
TIMEFORMAT='%R %U %S'
declare -A wall cpu size extra save
measure() { # key output command...
  local key=$1 output=$2; shift 2
  rm -f "$output"
  local t
  t=$( { time "$@" >"$work/stdout.txt" 2>"$work/stderr.txt"; } 2>&1 ) || { cat "$work/stderr.txt" >&2; exit 1; }
  read -r real user sys <<<"$t"
  wall[$key]+="$real "
  cpu[$key]+="$(awk "BEGIN{print $user + $sys}") "
  size[$key]=$(stat -c %s "$output")
  if [[ $key == ours-* ]]; then
    extra[$key]=$(awk '{print $3}' "$work/stdout.txt")
    save[$key]+="$(awk '{print $2 / 1000}' "$work/stdout.txt") "
  fi
}
median() { tr ' ' '\n' <<<"$1" | grep -v '^$' | sort -g | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }

for mode in grey colour; do
  dir="$work/$mode"; mkdir -p "$dir"
  "$tool" make "$dir" "$mode"
  convert "$dir/page.pnm" -compress none "$dir/page.tif"
  quality=75; [ "$mode" = grey ] && quality=90
  for round in $(seq 0 "$repeats"); do
    measure "ours-jpg-$mode" "$dir/ours.jpg" "$tool" save "$dir/page.stream" jpg "$dir/ours.jpg"
    measure "ref-jpg-$mode" "$dir/ref.jpg" sh -c "cjpeg -quality $quality '$dir/page.pnm' > '$dir/ref.jpg'"
    measure "ours-tif-$mode" "$dir/ours.tif" "$tool" save "$dir/page.stream" tif "$dir/ours.tif"
    measure "ref-tif-$mode" "$dir/ref.tif" tiffcp -c lzw "$dir/page.tif" "$dir/ref.tif"
    measure "ours-png-$mode" "$dir/ours.png" "$tool" save "$dir/page.stream" png "$dir/ours.png"
    measure "ref-png-$mode" "$dir/ref.png" convert "$dir/page.pnm" "$dir/ref.png"
    if [ "$round" = 0 ]; then # warm-up
      for k in "${!wall[@]}"; do wall[$k]=""; cpu[$k]=""; save[$k]=""; done
    fi
  done
  page_bytes=$(stat -c %s "$dir/page.stream")
  echo "== $mode page: $page_bytes bytes (2480 x 3507), medians of $repeats runs"
  printf '%-4s %8s %8s %9s %12s %12s %7s %7s %13s\n' fmt save_ms ref_ms process_ms ours_bytes ref_bytes time_x size_x extra_memory
  for fmt in jpg tif png; do
    os_=$(median "${save[ours-$fmt-$mode]}"); ow=$(median "${wall[ours-$fmt-$mode]}"); rw=$(median "${wall[ref-$fmt-$mode]}")
    os=${size[ours-$fmt-$mode]}; rs=${size[ref-$fmt-$mode]}
    awk -v f="$fmt" -v sv="$os_" -v ow="$ow" -v rw="$rw" -v os="$os" -v rs="$rs" -v ex="${extra[ours-$fmt-$mode]}" -v pb="$page_bytes" \
      'BEGIN{printf "%-4s %8.0f %8.0f %9.0f %12d %12d %7.2f %7.2f %7.2f pages\n", f, sv*1000, rw*1000, ow*1000, os, rs, rw/sv, os/rs, ex/pb}'
  done
done
echo "time_x: reference time / our save time (above 1: we are faster); size_x: our size / reference size;"
echo "extra_memory: peak memory that saving added above the loaded page, in page stream sizes"
