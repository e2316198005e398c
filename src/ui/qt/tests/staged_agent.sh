# Sourced by the window tests: stage_agent SRC BUILD WORK stages an installation with the
# simulator driver and the Qt module in WORK/install, and a user whose settings save to
# WORK/out (WORK/appdata, WORK/run as the runtime folder, WORK/home). Needs `fail`.
stage_agent() {
  local src=$1 build=$2 work=$3
  "$src/scripts/stage-install" "$work/install" --driver sim --build "$build" \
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
