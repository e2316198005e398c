#!/usr/bin/env bash
# Document assembly benchmark, run by hand:
#
#   bench/documents/run.sh [BUILD_DIR] [REPEATS]     (default build/release, 5)
#
# Makes 100 colour A4 pages at 300 dpi (JPEG, about 1.4 MB each) and times, in the same run and
# on the same files, interleaved, REPEATS times after one warm-up round (medians reported):
#   pdf     our multi-page PDF assembler (CreatePdfFromJpg)
#   img2pdf img2pdf on the same files (also embeds the JPEG data unchanged)
#   cat     cat of the same files into one file: the copy floor
#   ofd     our OFD writer and packaging (CreateOfdFromJpg)
#   zip     zip -r of the same files at its default level
# Goals: pdf at least 5x faster than img2pdf and within 1.5x of cat; ofd at most 1.2x zip.
# Every contender is timed as a whole process (start-up included), wall clock and CPU time
# (user + system; steadier than the wall clock on a busy machine). Run it on a quiet machine.
# Also prints the PDF run's peak memory against the largest page (one page at most in memory).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
repeats=${2:-5}
tool="$build/bench/documents_bench"
if [ ! -x "$tool" ] || [ ! -x "$tool"_pages ]; then
  echo "run.sh: build the tools first: cmake --build $build --target documents_bench documents_bench_pages" >&2
  exit 1
fi
for program in img2pdf zip; do
  command -v "$program" >/dev/null || { echo "run.sh: $program is not installed" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/ostrada-docbench-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$tool"_pages "$work/pages" 100
pages=("$work"/pages/page*.jpg)
echo "pages: ${#pages[@]}, $(du -sm "$work/pages" | cut -f1) MB"

declare -A wall cpu
memory=""
TIMEFORMAT='%R %U %S'
measure() { # name output command...: one run, its standard output into the output file
  local name=$1 output=$2; shift 2
  rm -rf "$work/out"; mkdir -p "$work/out"
  sync
  local t
  t=$( { time "$@" >"$output" 2>"$work/stderr.txt"; } 2>&1 )
  read -r real user sys <<<"$t"
  wall[$name]+="$real "
  cpu[$name]+="$(awk "BEGIN{print $user + $sys}") "
}
round() {
  measure cat "$work/out/cat.pdf" cat "${pages[@]}"
  measure pdf "$work/last.txt" "$tool" pdf "$work/out" "${pages[@]}"
  memory=$(cat "$work/last.txt")
  measure img2pdf /dev/null img2pdf "${pages[@]}" -o "$work/out/img2pdf.pdf"
  measure zip /dev/null zip -r -q "$work/out/pages.zip" "$work/pages"
  measure ofd /dev/null "$tool" ofd "$work/out" "${pages[@]}"
}
round # warm-up: page cache, library loading
wall=(); cpu=()
for _ in $(seq "$repeats"); do round; done

median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
declare -A mw mc
for name in cat pdf img2pdf zip ofd; do
  mw[$name]=$(median "${wall[$name]}")
  mc[$name]=$(median "${cpu[$name]}")
  printf '%-8s wall %7.3f s  cpu %7.3f s   (wall runs: %s)\n' "$name" "${mw[$name]}" "${mc[$name]}" "${wall[$name]}"
done
ratios() { # label pdf img2pdf cat ofd zip
  awk -v l="$1" -v p="$2" -v i="$3" -v c="$4" -v o="$5" -v z="$6" 'BEGIN {
    printf "%s: img2pdf/pdf %.1fx (goal >= 5), pdf/cat %.2fx (goal <= 1.5), ofd/zip %.2fx (goal <= 1.2)\n", l, i / p, p / c, o / z
  }'
}
ratios "wall" "${mw[pdf]}" "${mw[img2pdf]}" "${mw[cat]}" "${mw[ofd]}" "${mw[zip]}"
ratios "cpu " "${mc[pdf]}" "${mc[img2pdf]}" "${mc[cat]}" "${mc[ofd]}" "${mc[zip]}"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "PDF run: $memory"
