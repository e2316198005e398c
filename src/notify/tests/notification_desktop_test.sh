#!/usr/bin/env bash
# The notification of a finished job on a real desktop: an X server (Xvfb) with a window manager
# (openbox), a session bus of the test's own (no service is started by it) and a real
# notification server on it (notification-daemon, which draws the actions as buttons). A job
# whose settings nobody chose ends; its notification comes up with the product's name, the
# text and the two buttons; a click (xdotool, through the X server) on "Open folder" makes the
# notifier, which outlived the job, open exactly the save folder with the desktop's opener (a
# script on PATH that writes what it was given into a FIFO). Screenshot with KEEP=1 in the work
# folder.
# usage: notification_desktop_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1; build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrada-notification-desktop-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
notifyd=/usr/lib/notification-daemon/notification-daemon
for tool in Xvfb openbox xdotool xprop import dbus-daemon dbus-send "$notifyd"; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps)"
done
. "$src/src/ui/qt/tests/staged_agent.sh"
stage_agent "$src" "$build" "$work"
[ -x "$work/install/ostrada-notify" ] || fail "ostrada-notify was not staged"
# No settings file: the defaults (open the folder), which nobody chose. The pictures folder is
# where such a job saves.
rm -f "$work/appdata/Ostrada/PushScan/pushscan_settings.dat"
mkdir -p "$work/bin" "$work/home/Pictures"
mkfifo "$work/opened"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" > "%s"\n' "$work/opened" > "$work/bin/xdg-open"
chmod 755 "$work/bin/xdg-open"

export WINDIR="$work/install/windows" APPDATA="$work/appdata" XDG_RUNTIME_DIR="$work/run"
export HOME="$work/home" PATH="$work/bin:$PATH" LANG=C.UTF-8
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM OSTRADA_QT_OFFSCREEN LC_ALL LC_MESSAGES XDG_PICTURES_DIR

start_desktop "$work" 1024x768

cat > "$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus</listen>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
CONF
dbus-daemon --nofork --config-file="$work/bus.conf" --print-address=4 4>"$work/address" \
  >"$work/bus.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do [ -s "$work/address" ] && break; sleep 0.05; done
[ -s "$work/address" ] || fail "dbus-daemon did not start"
export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/address")
"$notifyd" >"$work/notifyd.log" 2>&1 &
pids+=($!)
for _ in $(seq 600); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null |
    grep -q 'boolean true' && break
  sleep 0.05
done

# A three-page PDF: one file. The job ends (status 0) before anyone acts on its notification.
printf '[scan]\npages=3\n' > "$work/three.ini"
"$work/install/ostrada-pushscanner" -PUSH_PARAM "sim:$work/three.ini" 020201 \
  >"$work/job.out" 2>&1 || fail "the job ended with status $?: $(cat "$work/job.out")"
pdf=$(compgen -G "$work/home/Pictures/*.pdf" | head -n 1) || fail "no PDF saved"

win=$(find_window --class notification-daemon)
[ -n "$win" ] || fail "no notification on the screen"
sleep 0.5 # drawn
import -window root "$work/notification.png"
eval "$(xdotool getwindowgeometry --shell "$win")"
# The buttons sit at the bottom right, the last action ("Open folder") rightmost.
xdotool mousemove --sync $((X + WIDTH - 60)) $((Y + HEIGHT - 37)) click 1
opened=$(timeout 60 cat "$work/opened") || fail "nothing was opened after the click"
[ "$opened" = "$work/home/Pictures/" ] || fail "opened '$opened', not the save folder"
echo "notification desktop test: passed ($pdf)"
