# Sourced by the window tests: stage_agent SRC BUILD WORK [STAGE_ARGS...] stages an
# installation with the Qt module in WORK/install (stage-install's STAGE_ARGS, by default the
# simulator driver: --driver sim), and a user whose settings save to WORK/out (WORK/appdata,
# WORK/run as the runtime folder, WORK/home); start_desktop WORK SIZE starts an X server (Xvfb,
# on a display it finds free itself) of that screen size with openbox on it, exports DISPLAY,
# adds both to the caller's `pids` and sets `xvfb` to the X server's. Need `fail`.
stage_agent() {
  local src=$1 build=$2 work=$3
  shift 3
  [ $# -gt 0 ] || set -- --driver sim
  "$src/scripts/stage-install" "$work/install" "$@" --build "$build" \
    "Setting Folder=/Ostrada" "Setting Path=/Ostrada/PushScan/" >/dev/null
  [ -f "$work/install/ostrada-qt.so" ] || fail "ostrada-qt.so was not staged"
  mkdir -p "$work/appdata/Ostrada/PushScan" "$work/out" "$work/run" "$work/home"
  chmod 700 "$work/run"
  {
    printf '\0\0\0\0\0\0\0\0'
    printf '%s' "$work/out" | iconv -f UTF-8 -t UTF-16LE
    head -c 520 /dev/zero
  } | head -c 528 > "$work/appdata/Ostrada/PushScan/pushscan_settings.dat"
}

start_desktop() {
  local work=$1 size=$2
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  pids+=("$xvfb")
  exec 3>&-
  for _ in $(seq 1200); do [ -s "$work/display" ] && break; sleep 0.05; done
  [ -s "$work/display" ] || fail "Xvfb did not start"
  export DISPLAY=":$(cat "$work/display")"
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  pids+=($!)
  # The window manager is up once it has announced itself on the root window.
  for _ in $(seq 1200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
  done
  xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || fail "openbox did not start"
}

# find_window SEARCH_ARGS...: the first visible window `xdotool search` finds with those
# arguments, asked again until there is one (60 s at most); a window that goes while xdotool
# walks the tree (openbox's own, a first map) makes a single search fail with BadWindow, which
# `--sync` does not survive. Empty when none came.
find_window() {
  local win=
  for _ in $(seq 1200); do
    win=$(xdotool search --onlyvisible "$@" 2>/dev/null | head -n 1) || true
    [ -n "$win" ] && break
    sleep 0.05
  done
  echo "$win"
}
