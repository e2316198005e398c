#!/usr/bin/env bash
# The wait after the last sheet, run by hand:
#
#   bench/documents/feeder.sh [--build BUILD_DIR] [--runs N] [--line-delay-us US] [--sheets N]
#
# Runs whole push jobs of the staged agent on the simulated scanner: a feeder of 100 colour A4
# sheets at 300 dpi (photographic pages, sim pattern image:), each line read with a delay
# (default 100 us: 0.35 s a sheet, a fast production feeder), saved as one PDF and as one OFD
# document. For each job it reports the time from the last row read (trace line "page scanned
# :100") to the finished document (trace line "Open Image") and to the end of the process,
# and the process's peak resident memory. In the same invocation, on the same pages (the JPEG
# pages of the job, taken from its OFD), it times what assembles them after the fact:
# `zip -r`, img2pdf, and the agent's OFD and PDF assemblers alone (documents_bench).
# Medians of N runs (default 3), runs interleaved.
#
# Memory: the process's peak resident size in jobs of the test chart (the simulator then holds
# no picture of the sheet), beside a one-page JPEG job's.
#
# Goals: OFD after the fact <= 0.25 x zip -r; last row to finished OFD <= 0.3 s; last row to
# finished PDF <= 0.1 s; peak memory of either job <= one page (the 24-bit page in memory)
# + 32 MiB.
#
# Needs a release build (cmake --preset release && cmake --build --preset release), zip,
# img2pdf, djpeg, qpdf and unzip.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/release"
runs=3
delay=100
sheets=100
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --line-delay-us) delay=$2; shift 2 ;;
    --sheets) sheets=$2; shift 2 ;;
    *) echo "usage: $0 [--build BUILD_DIR] [--runs N] [--line-delay-us US] [--sheets N]" >&2; exit 2 ;;
  esac
done
for tool in documents_feeder_job documents_bench documents_bench_pages; do
  [ -x "$build/bench/$tool" ] || { echo "feeder.sh: build $tool first (cmake --build $build)" >&2; exit 1; }
done
for program in zip img2pdf djpeg qpdf unzip; do
  command -v "$program" >/dev/null || { echo "feeder.sh: $program is not installed" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/ostrada-feeder-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Four distinct photographic sheets (about 26 MB each as pixels), fed in turn.
"$build/bench/documents_bench_pages" "$work/src" 4 >/dev/null
mkdir -p "$work/sheets"
for i in 1 2 3 4; do djpeg -ppm "$work/src/page00$i.jpg" > "$work/src/sheet$i.ppm"; done
for ((s = 1; s <= sheets; s++)); do ln -s "$work/src/sheet$(( (s - 1) % 4 + 1 )).ppm" "$work/sheets/sheet$s.ppm"; done

"$root/scripts/stage-install" "$work/install" --driver sim --build "$build" \
  "Setting Folder=/ostrada" "Setting Path=/ostrada/" >/dev/null
mkdir -p "$work/appdata/ostrada" "$work/out"
{
  printf '\0\0\0\0\0\0\0\0'
  printf '%s' "$work/out" | iconv -f UTF-8 -t UTF-16LE
  head -c 520 /dev/zero
} | head -c 528 > "$work/appdata/ostrada/pushscan_settings.dat"
scenario() { # sheets -> scenario file
  printf '[scan]\npages=%d\npattern=image:%s/sheets/sheet%%d.ppm\nline_delay_us=%d\n' \
    "$1" "$work" "$delay" > "$work/scan-$1.ini"
  echo "$work/scan-$1.ini"
}
feeder=$(scenario "$sheets")
single=$(scenario 1)
# Memory is measured on the test chart: with image: sheets the simulator (which runs inside
# the agent's process, as a driver does) holds the sheet's picture, which no scanner does.
printf '[scan]\npages=%d\npattern=chart\n' "$sheets" > "$work/chart.ini"
printf '[scan]\npages=1\npattern=chart\n' > "$work/chart-1.ini"
# Push command characters: 300 dpi (2), colour (2), A4 (0), format (2 PDF, 4 OFD, 1 JPEG),
# feeder (1), several pages (1).
declare -A digits=([pdf]=220211 [ofd]=220411 [jpeg]=220100)

job() { # format scenario -> the tool's line
  rm -rf "$work/out"; mkdir -p "$work/out"
  WINDIR="$work/install/windows" APPDATA="$work/appdata" TMP="$work/tmp" \
    "$build/bench/documents_feeder_job" "$work/install/ostrada-pushscanner" \
    -PUSH_PARAM "sim:$2" "${digits[$1]}"
}
field() { sed -n "s/.*$2=\([^ ]*\).*/\1/p" <<<"$1"; }
mkdir -p "$work/tmp"

declare -A series
add() { series[$1]+="$2 "; }
check_document() { # format
  local files=("$work"/out/*)
  [ ${#files[@]} = 1 ] || { echo "feeder.sh: $1 job left ${#files[@]} files" >&2; exit 1; }
  case "$1" in
    pdf) [ "$(qpdf --show-npages "${files[0]}")" = "$sheets" ] || { echo "feeder.sh: PDF page count" >&2; exit 1; } ;;
    ofd) [ "$(unzip -Z1 "${files[0]}" | grep -c '^Doc_0/Res/.')" = "$sheets" ] || { echo "feeder.sh: OFD page count" >&2; exit 1; } ;;
  esac
  echo "${files[0]}"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
line=$(job jpeg "$work/chart-1.ini") || { echo "feeder.sh: single-page job failed: $line" >&2; exit 1; }
add jpeg-rss "$(field "$line" peak_rss_kib)"
for fmt in pdf ofd; do
  line=$(job "$fmt" "$work/chart.ini") || { echo "feeder.sh: $fmt chart job failed: $line" >&2; exit 1; }
  check_document "$fmt" >/dev/null
  add "$fmt-rss" "$(field "$line" peak_rss_kib)"
done
for ((r = 1; r <= runs; r++)); do
  for fmt in pdf ofd; do
    line=$(job "$fmt" "$feeder") || { echo "feeder.sh: $fmt job failed: $line" >&2; exit 1; }
    doc=$(check_document "$fmt")
    add "$fmt-doc" "$(field "$line" last_row_to_document)"
    add "$fmt-exit" "$(field "$line" last_row_to_exit)"
    add "$fmt-rss-image" "$(field "$line" peak_rss_kib)"
    if [ "$fmt" = ofd ] && [ ! -d "$work/pages" ]; then
      unzip -q "$doc" 'Doc_0/Res/*' -d "$work/unpacked"
      mkdir -p "$work/pages"
      i=0
      for p in "$work"/unpacked/Doc_0/Res/*; do i=$((i + 1)); mv "$p" "$(printf '%s/page%03d.jpg' "$work/pages" "$i")"; done
    fi
  done
done
pages=("$work"/pages/page*.jpg)

# After the fact, on the job's own pages.
timed() { # name command...
  rm -rf "$work/after"; mkdir -p "$work/after"
  sync
  local t0=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || { echo "feeder.sh: $1 failed" >&2; exit 1; }
  add "$name" "$(echo "$EPOCHREALTIME - $t0" | bc -l)"
}
for ((r = 0; r <= runs; r++)); do # round 0 warms the page cache and is not counted
  for name in zip img2pdf ofd-after pdf-after; do
    case "$name" in
      zip) cmd=(zip -r -q "$work/after/pages.zip" "$work/pages") ;;
      img2pdf) cmd=(img2pdf "${pages[@]}" -o "$work/after/pages.pdf") ;;
      ofd-after) cmd=("$build/bench/documents_bench" ofd "$work/after" "${pages[@]}") ;;
      pdf-after) cmd=("$build/bench/documents_bench" pdf "$work/after" "${pages[@]}") ;;
    esac
    timed "${cmd[@]}"
    if [ "$r" = 0 ]; then series[$name]=""; fi
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
page_bytes=$(( 54 + (2480 * 3 + 3) / 4 * 4 * 3507 ))
page_kib=$(( page_bytes / 1024 ))
echo "$sheets colour A4 sheets at 300 dpi, line delay $delay us, $runs runs (medians; runs: values)"
echo "machine: $(nproc) processors, load average $load_before before, $load_after after"
echo "pages: ${#pages[@]} JPEG, $(du -sm "$work/pages" | cut -f1) MB; one page in memory: $page_kib KiB"
for key in pdf-doc pdf-exit ofd-doc ofd-exit; do
  printf '%-9s last row to %-8s %7.3f s   (%s)\n' "${key%-*}" "$([ "${key#*-}" = doc ] && echo document || echo exit)" \
    "$(median "${series[$key]}")" "${series[$key]}"
done
echo "peak memory (chart sheets; the PDF and OFD jobs' own pages with the simulator's pictures in brackets):"
for key in jpeg-rss pdf-rss ofd-rss; do
  m=$(median "${series[$key]}")
  printf '%-9s peak memory %8d KiB = one page + %6.1f MiB   (%s) [%s]\n' "${key%%-*}" "$m" \
    "$(awk -v m="$m" -v p="$page_kib" 'BEGIN { print (m - p) / 1024 }')" "${series[$key]}" \
    "${series[${key%%-*}-rss-image]:-}"
done
for name in zip img2pdf ofd-after pdf-after; do
  printf '%-9s after the fact %7.3f s   (%s)\n' "$name" "$(median "${series[$name]}")" "${series[$name]}"
done
awk -v o="$(median "${series[ofd-after]}")" -v z="$(median "${series[zip]}")" \
    -v p="$(median "${series[pdf-after]}")" -v i="$(median "${series[img2pdf]}")" \
    -v od="$(median "${series[ofd-doc]}")" -v pd="$(median "${series[pdf-doc]}")" 'BEGIN {
  printf "OFD after the fact / zip -r: %.3f (goal <= 0.25); PDF after the fact / img2pdf: %.3f\n", o / z, p / i
  printf "last row to finished OFD %.3f s (goal <= 0.3), to finished PDF %.3f s (goal <= 0.1)\n", od, pd
}'
