#!/usr/bin/env bash
# The scanner buttons window on a real X server (Xvfb) under a window manager (openbox), driven
# with xdotool as a user drives it, in English, German and Arabic: open it from the menu's
# command (ostrada-pushscanner --buttons), choose the scan button of the button test backend
# (partners/sane-button), change its format, save with Enter (OK, the default button); the
# next press of that button, seen by the push monitor, saves a file of that format. Last, the
# format goes back to PDF and text recognition is turned on: the next press's PDF of a page
# with known text holds that text (pdftotext). Each
# window is photographed (OSTRADA_BUTTONS_SHOTS, default the work folder with KEEP=1). When the
# X server goes, the monitor, which belongs to that session, ends by itself.
# usage: buttons_desktop_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1; build=$2
# shellcheck source=../../../../scripts/test-user.sh
. "$src/scripts/test-user.sh"
. "$src/src/ui/qt/tests/staged_agent.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrada-buttons-desktop-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/monitor.log" ] && tail -20 "$work/monitor.log" >&2; exit 1; }
for tool in Xvfb openbox xdotool xprop import convert djpeg pngcheck tiffinfo pdftotext; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps)"
done
shots=${OSTRADA_BUTTONS_SHOTS:-$work/shots}
mkdir -p "$shots"

stage_agent "$src" "$build" "$work" --driver sane --monitor
mkdir -p "$work/btn" "$work/sane" "$work/config"
chmod 700 "$work/btn"
printf 'ostradabtn\n' > "$work/sane/dll.conf"
# Tests never multicast on the machine's interfaces: the network receiver stays off.
mkdir -p "$work/config/ostrada"
printf '# The test'"'"'s buttons.ini\n[network]\nenabled = no\n' > "$work/config/ostrada/buttons.ini"
printf 'state-dir %s\n' "$work/btn" > "$work/sane/ostradabtn.conf"

# The agent starts no monitor as root and the monitor refuses to run as one: run by root (CI),
# the user's programs (the agent, its windows, the monitor they start) run as the test user of
# scripts/test-user.sh, whose are the work folder's files.
give_to_test_user "$work"

export WINDIR="$work/install/windows" APPDATA="$work/appdata" XDG_RUNTIME_DIR="$work/run"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" SANE_CONFIG_DIR="$work/sane"
export LD_LIBRARY_PATH="$build/sane-button" OSTRADA_MONITOR_LOG="$work/monitor.log"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM OSTRADA_QT_OFFSCREEN OSTRADA_BUTTONS LC_ALL LC_MESSAGES \
  LC_PAPER XDG_SESSION_TYPE

# The X server on a free display, and the window manager.
start_desktop "$work" 1024x768

# Any launch of the agent starts the monitor, now that there is a graphical session.
"${as_test_user[@]}" "$work/install/ostrada-pushscanner" -UNI
for _ in $(seq 600); do
  grep -q 'watching ostradabtn:0: buttons email, scan' "$work/monitor.log" 2>/dev/null && break
  sleep 0.05
done
grep -q 'watching ostradabtn:0: buttons email, scan' "$work/monitor.log" ||
  fail "the monitor does not watch the test backend"
monitor=$(sed -n '1s/.*ostrada-monitor\[\([0-9]*\)\].*/\1/p' "$work/monitor.log")
pids+=("$monitor")
grep -q '^buttons = email, scan$' "$work/run/ostrada/scanners.ini" ||
  fail "no state file for the buttons window: $(cat "$work/run/ostrada/scanners.ini" 2>&1)"

jobs_ended=0
# edit LANG CAPTION SHOT KEYS...: the window in that language (titled CAPTION beside the
# product's name), the keys typed, a picture taken, saved with Enter (OK, the default button).
edit() {
  local lang=$1 caption=$2 shot=$3
  shift 3
  LANG=$lang "${as_test_user[@]}" "$work/install/ostrada-pushscanner" --buttons \
    >"$work/buttons-$shot.out" 2>&1 &
  local agent=$!
  local win
  win=$(find_window --pid "$agent")
  [ -n "$win" ] || fail "$shot: no window"
  # The caption, and beside it the product's name from the installed INI ("Ostrada – ...").
  case "$(xdotool getwindowname "$win")" in
    "$caption — Ostrada"*) ;;
    *) fail "$shot: the window is titled $(xdotool getwindowname "$win"), not $caption — Ostrada ..." ;;
  esac
  xdotool windowactivate --sync "$win" >/dev/null 2>&1 || xdotool windowfocus --sync "$win"
  # Keys as a keyboard types them (XTEST), to the window the window manager made active.
  xdotool key --delay 80 "$@"
  sleep 0.3
  import -window "$win" "$shots/buttons-desktop-$shot.png" || fail "$shot: no screenshot"
  xdotool key Return
  wait "$agent" || fail "$shot: the window ended with status $?"
}
# press: the scan button, as the user presses it; returns when the monitor saw its job end.
press() {
  rm -f "$work/out"/*
  touch "$work/btn/scan"
  jobs_ended=$((jobs_ended + 1))
  for _ in $(seq 1200); do
    [ "$(grep -c 'job for ostradabtn:0 ended' "$work/monitor.log")" -ge "$jobs_ended" ] && break
    sleep 0.1
  done
}
# LANG CAPTION DOWNS DIGITS EXT CHECK: the window in that language, the scan button's format
# moved down DOWNS places in its list (PDF, JPEG, PNG, TIFF, OFD) from where the last round left
# it, saved; then a press.
round() {
  local lang=$1 caption=$2 downs=$3 digits=$4 ext=$5 check=$6
  # The list of buttons has the focus: its third row is the scan button of ostradabtn:0
  # (after "any scanner" and the email button). Then four fields on: the format.
  local keys=(Down Down Tab Tab Tab Tab)
  for _ in $(seq "$downs"); do keys+=(Down); done
  edit "$lang" "$caption" "$lang" "${keys[@]}"
  grep -q "^scan = $digits  ; " "$work/config/ostrada/buttons.ini" ||
    fail "$lang: buttons.ini: $(cat "$work/config/ostrada/buttons.ini")"
  press
  grep -q "press: ostradabtn:0 scan -> .* $digits (\[ostradabtn:0\] scan)" "$work/monitor.log" ||
    fail "$lang: the press did not use the new entry"
  local file
  file=$(compgen -G "$work/out/*.$ext" | head -1) || fail "$lang: no .$ext saved: $(ls "$work/out")"
  $check "$file" >/dev/null 2>&1 || fail "$lang: $file is not a good .$ext"
}
# English in the United States: the job nobody set up is on Letter paper (digit 5).
round en_US.UTF-8 "Scanner Buttons" 1 125100 jpg djpeg
# The entry keeps its Letter paper from then on: only the format changes.
round de_DE.UTF-8 "Scannertasten" 1 125500 png pngcheck
round ar_EG.UTF-8 "أزرار الماسح الضوئي" 1 125000 tif tiffinfo

# Text recognition, in English: the format back to PDF (three places up from TIFF), then three
# fields on, text recognition On; its languages are the UI language's (English). The backend
# scans a page with known text from then on.
"$build/bench/ocr-fixture" "$work/page.png" eng 0 1240 330 150 || fail "no fixture page"
convert "$work/page.png" -colorspace Gray -depth 8 "pgm:$work/btn/page.pgm" || fail "no PGM page"
edit en_US.UTF-8 "Scanner Buttons" ocr Down Down Tab Tab Tab Tab Up Up Up Tab Tab Tab Down
grep -q '^scan = 125200  ; ' "$work/config/ostrada/buttons.ini" &&
  grep -q '^scan.ocr = eng$' "$work/config/ostrada/buttons.ini" ||
  fail "ocr: buttons.ini: $(cat "$work/config/ostrada/buttons.ini")"
press
grep -q "press: ostradabtn:0 scan -> .* 125200 (\[ostradabtn:0\] scan, text in eng)" \
  "$work/monitor.log" || fail "ocr: the press did not ask for text"
pdf=$(compgen -G "$work/out/*.pdf" | head -1) || fail "ocr: no PDF saved: $(ls "$work/out")"
text=$(pdftotext "$pdf" - | tr -s ' \n' ' ')
case "$text" in
  *"quick brown fox jumps over the lazy dog"*"Invoice number 4711"*) ;;
  *) fail "ocr: the PDF's text is: $text" ;;
esac

# The session ends: the monitor goes with it.
kill "$xvfb"
for _ in $(seq 200); do kill -0 "$monitor" 2>/dev/null || break; sleep 0.05; done
kill -0 "$monitor" 2>/dev/null && fail "the monitor outlived its display"
grep -q 'the display .* is gone (the session ended); stopping' "$work/monitor.log" ||
  fail "the monitor did not say why it ended"
[ ! -e "$work/run/ostrada/scanners.ini" ] || fail "the monitor left its state file behind"
echo "buttons desktop test: passed (screenshots in $shots)"
