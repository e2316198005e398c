#!/usr/bin/env bash
# The agent executable and the Qt module together: a push job with no display never loads Qt;
# with Qt's offscreen platform, an X server (Xvfb) or a Wayland compositor (weston, headless)
# the job shows its progress window and still saves its page; with a display that cannot be
# opened the job falls back to the console stand-ins.
# usage: agent_windows_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1; build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrada-qt-agent-XXXXXX")
servers=()
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in Xvfb weston; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps)"
done

. "$(dirname "$0")/staged_agent.sh"
stage_agent "$src" "$build" "$work"

if ldd "$work/install/ostrada-pushscanner" | grep -qi 'libQt'; then
  fail "the executable links Qt"
fi

export WINDIR="$work/install/windows" APPDATA="$work/appdata" XDG_RUNTIME_DIR="$work/run"
export HOME="$work/home" LANG=C
# In a sanitizer build the leak check's stop-the-world fails at exit once Qt's threads are up
# (the tracer faults); leaks are the unit tests' business, this test checks behaviour.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM OSTRADA_QT_OFFSCREEN

device=sim

# held_job NAME ENV...: a job whose first read waits until its progress window has been painted
# (the trace says so), then goes on: the window is seen whatever the machine's load, and a job
# whose window never comes fails here after a minute instead of racing the clock.
held_job() {
  local name=$1; shift
  rm -f "$work/out"/* "$work/seen"
  printf '[scan]\nhold_file=%s\n' "$work/seen" > "$work/held.ini"
  env "$@" OSTRADA_TRACE="$work/$name.log" timeout 180 \
    "$work/install/ostrada-pushscanner" -PUSH_PARAM "sim:$work/held.ini" 220100 \
    2>"$work/$name.err" &
  local pid=$! seen=no
  for _ in $(seq 1200); do
    if grep -q "progress window on screen" "$work/$name.log" 2>/dev/null; then seen=yes; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  touch "$work/seen"
  wait "$pid" || fail "$name: exit status $?"
  [ "$seen" = yes ] || fail "$name: no progress window was painted"
  compgen -G "$work/out/*.jpg" >/dev/null || fail "$name: no page saved"
}

job() { # NAME ENV...: runs one push job with the environment given, checks a page was saved
  local name=$1; shift
  rm -f "$work/out"/*
  env "$@" OSTRADA_TRACE="$work/$name.log" timeout 120 \
    "$work/install/ostrada-pushscanner" -PUSH_PARAM "$device" 220100 2>"$work/$name.err" ||
    fail "$name: exit status $?"
  compgen -G "$work/out/*.jpg" >/dev/null || fail "$name: no page saved"
}

# wait_for PATH: until the server's socket is there (10 s at most).
wait_for() {
  for _ in $(seq 200); do [ -e "$1" ] && return 0; sleep 0.05; done
  fail "no server socket $1"
}

job headless
grep -q "progress window on screen\|Qt module\|display connection" "$work/headless.log" &&
  fail "headless: the Qt module was looked at"

# Offscreen alone is not enough: with nobody to close an error dialog the job could hang.
job offscreen-only QT_QPA_PLATFORM=offscreen
grep -q "progress window on screen" "$work/offscreen-only.log" &&
  fail "offscreen-only: the Qt module was used without OSTRADA_QT_OFFSCREEN"

held_job offscreen QT_QPA_PLATFORM=offscreen OSTRADA_QT_OFFSCREEN=1

job nodisplay DISPLAY=:4711
grep -q "no display connection" "$work/nodisplay.log" ||
  fail "nodisplay: the failed connection was not traced"
grep -q "progress window on screen" "$work/nodisplay.log" &&
  fail "nodisplay: a window was painted"
# Real display servers, the way a desktop user meets them.
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
servers+=($!)
wait_for "/tmp/.X11-unix/X$display"
held_job x11 DISPLAY=":$display"

weston --backend=headless-backend.so --socket=ostrada-test --shell=kiosk-shell.so \
  --no-config >"$work/weston.log" 2>&1 &
servers+=($!)
wait_for "$XDG_RUNTIME_DIR/ostrada-test"
held_job wayland WAYLAND_DISPLAY=ostrada-test

job nowayland WAYLAND_DISPLAY=ostrada-none
grep -q "no display connection" "$work/nowayland.log" ||
  fail "nowayland: the failed connection was not traced"
echo "PASS"
