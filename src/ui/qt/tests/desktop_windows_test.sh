#!/usr/bin/env bash
# The agent's windows on a real desktop: an X server (Xvfb) with a window manager (openbox),
# driven with the mouse and keyboard through xdotool as a user would, in German and Arabic
# (mirrored). Checked:
# - a click at the centre of the error dialog's OK closes it (the message lies above OK);
# - during the manual duplex wait the prompt is in front of the progress window, and a click on
#   its Cancel ends the job as cancelled (exit status 3);
# - no window is titled with the executable's name: every one carries the product's name from
#   the installed INI, and its icon;
# - the settings dialog takes its title and icon too.
# Every wait is for a window or a process, bounded generously; nothing races the clock.
# usage: desktop_windows_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1; build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrada-desktop-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -n "${trace:-}" ] && tail -n 20 "$trace" >&2; exit 1; }
for tool in Xvfb openbox xdotool xprop; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps)"
done

. "$(dirname "$0")/staged_agent.sh"
stage_agent "$src" "$build" "$work"
export WINDIR="$work/install/windows" APPDATA="$work/appdata" XDG_RUNTIME_DIR="$work/run"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM OSTRADA_QT_OFFSCREEN

cat > "$work/jam.ini" <<'INI'
[scan]
pages=1
fail_read=1:200:6
INI
cat > "$work/duplex.ini" <<'INI'
[scan]
pages=2
status=0,24
duplex_end=8
duplex_delay_ms=600000
INI

start_desktop "$work" 1280x800

# text CODE ID: string ID of the language table CODE.
text() { sed -n "s/^$2 = //p" "$src/partners/resources/lang/$1.txt"; }
# title WID: the window's title as the window manager shows it (_NET_WM_NAME, UTF-8).
title_of() { LC_ALL=C.UTF-8 xprop -id "$1" -notype _NET_WM_NAME 2>/dev/null | sed -n 's/^_NET_WM_NAME = "\(.*\)"$/\1/p'; }
# The agent's visible windows (xdotool matches titles on WM_NAME only, which holds no more
# than Latin-1: the windows are found by their class and their UTF-8 titles read).
agent_windows() { xdotool search --onlyvisible --class '^ostrada-pushscanner$' 2>/dev/null || true; }
# window TITLE_REGEX: the id of the agent's visible window so titled, waiting for it (60 s at
# most).
window() {
  for _ in $(seq 1200); do
    for w in $(agent_windows); do
      title_of "$w" | grep -qE -- "$1" && { echo "$w"; return 0; }
    done
    sleep 0.05
  done
  fail "no window titled /$1/"
}
# gone WID: until the window is no longer viewable (60 s at most).
gone() {
  for _ in $(seq 1200); do
    xwininfo -id "$1" 2>/dev/null | grep -q 'IsViewable' || return 0
    sleep 0.05
  done
  fail "window $1 is still up"
}
# click WID FX FY: a click at the fraction FX/1000, FY/1000 of the window's client area, where
# the window manager's hit-testing and the window's own decide what it reaches.
click() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  local x=$((WIDTH * $2 / 1000)) y=$((HEIGHT * $3 / 1000))
  xdotool mousemove --window "$1" --sync "$x" "$y" click 1
}
# no_executable_titles: no window on the screen is titled with the executable's name.
no_executable_titles() {
  for w in $(agent_windows); do
    case "$(title_of "$w")" in
      ''|ostrada-pushscanner*) fail "$1: window $w is titled \"$(title_of "$w")\"" ;;
    esac
  done
}
# has_icon WID WHAT: the window has its icon (set as it is mapped: waited for, 30 s at most).
has_icon() {
  for _ in $(seq 600); do
    xprop -id "$1" _NET_WM_ICON 2>/dev/null | grep -q 'Icon (' && return 0
    sleep 0.05
  done
  fail "$2: no icon"
}
# stacked_above A B: A is above B in the window manager's stacking order.
stacked_above() {
  local list ia ib i=0
  list=$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g')
  for w in $list; do
    [ $((w)) -eq "$1" ] && ia=$i
    [ $((w)) -eq "$2" ] && ib=$i
    i=$((i + 1))
  done
  [ -n "${ia:-}" ] && [ -n "${ib:-}" ] && [ "$ia" -gt "$ib" ]
}
start() { # NAME LOCALE ARGS...: starts the agent in the background; its pid in $agent
  local name=$1 locale=$2; shift 2
  trace="$work/$name.log"
  LANG=$locale OSTRADA_TRACE="$trace" timeout 300 "$work/install/ostrada-pushscanner" "$@" \
    >"$work/$name.out" 2>"$work/$name.err" &
  agent=$!
  pids+=($agent)
}
finish() { # NAME EXPECTED_STATUS
  local status=0
  wait "$agent" || status=$?
  [ "$status" = "$2" ] || fail "$1: exit status $status, not $2"
}

for case in "de de_DE.UTF-8 German" "ar ar_EG.UTF-8 Arabic"; do
  read -r code locale section <<<"$case"
  title=$(sed -n "/^\[$section\]/,/^\[/s/^Push UI Title=//p" "$src/packaging/ostrada.ini")
  [ -n "$title" ] || fail "$section: the installed INI has no title"
  # Right-to-left windows are mirrored: a control's x from the right.
  mirror() { if [ "$code" = ar ]; then echo $((1000 - $1)); else echo "$1"; fi; }

  # The error dialog (185 x 75 units): OK at 65,46 50 x 14, its centre at 90,53.
  start "$code-error" "$locale" -PUSH_PARAM "sim:$work/jam.ini" 220100
  err=$(window "^$(text "$code" 8014) ")
  title_of "$err" | grep -qF -- "$title" || fail "$code: the error window does not say $title"
  has_icon "$err" "$code error"
  no_executable_titles "$code error"
  click "$err" "$(mirror $((1000 * 90 / 185)))" $((1000 * 53 / 75))
  gone "$err"
  finish "$code-error" 1

  # The manual duplex wait: the prompt (208 x 95 units, Cancel at 74,75 54 x 14, its centre at
  # 101,82) in front of the progress window; a click on Cancel ends the job as cancelled.
  start "$code-duplex" "$locale" -PUSH_PARAM "sim:$work/duplex.ini" 220111
  prompt=$(window "^$(text "$code" 8028) ")
  progress=$(window "^$title\$")
  has_icon "$progress" "$code progress"
  no_executable_titles "$code duplex"
  stacked_above "$prompt" "$progress" || fail "$code: the prompt is behind the progress window"
  # The user brings the progress window forward (a click on it, the task list): the prompt
  # stays in front of it all the same.
  xdotool windowactivate --sync "$progress"
  stacked_above "$prompt" "$progress" ||
    fail "$code: the progress window came over the prompt"
  click "$prompt" "$(mirror $((1000 * 101 / 208)))" $((1000 * 82 / 95))
  gone "$prompt"
  finish "$code-duplex" 3
  grep -q "manual duplex prompt: Cancel" "$trace" || fail "$code: the click missed Cancel"
done

# The settings dialog: the title from the INI and the icon; Escape closes it.
start settings en_US.UTF-8
title=$(sed -n '/^\[English\]/,/^\[/s/^Push UI Title=//p' "$src/packaging/ostrada.ini")
settings=$(window "^$title\$")
has_icon "$settings" settings
no_executable_titles settings
xdotool windowactivate --sync "$settings" key Escape
finish settings 0
echo "PASS"
