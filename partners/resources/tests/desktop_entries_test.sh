#!/usr/bin/env bash
# The desktop entries (the settings' and the buttons window's menu entries, the push monitor's
# autostart entry) in every language of the resource modules: each has Name and Comment in that
# language, neither empty nor the English text, and desktop-file-validate accepts the entry.
# Entries named after the two folders (the one registration writes, from its test) are checked
# instead of those.
# usage: desktop_entries_test.sh SOURCE_DIR BUILD_DIR [ENTRY...]
set -euo pipefail
src=$1; build=$2; shift 2
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v desktop-file-validate >/dev/null ||
  fail "desktop-file-validate is missing (scripts/install-deps)"
# The locale key of each resource module's language (lang/<code>.txt), alternatives with '|'.
declare -A locale=(
  [ar]=ar [az]=az [bg]=bg [cs]=cs [da]=da [de]=de [el]=el [esmx]="es|es_MX" [fr]=fr [he]=he
  [hu]=hu [it]=it [ja]=ja [ko]=ko [kz]=kk [no]="nb|no" [pl]=pl [pt]=pt [ro]=ro [ru]=ru
  [sk]=sk [sv]=sv [th]=th [tr]=tr [uk]=uk [vi]=vi [zhcn]=zh_CN [zhtw]=zh_TW)
codes=0
for lang in "$src"/partners/resources/lang/*.txt; do
  code=$(basename "$lang" .txt)
  [ "$code" = enus ] && continue
  [ -n "${locale[$code]:-}" ] || fail "no locale key for the language $code"
  codes=$((codes + 1))
done
[ "$codes" -eq 28 ] || fail "$codes languages besides English, not 28"

# value FILE KEY: the value of KEY (exactly), empty when there is none.
value() { sed -n "s/^$(printf '%s' "$2" | sed 's/[][]/\\&/g')=//p" "$1" | head -n 1; }
entries=("$@")
[ "${#entries[@]}" -gt 0 ] ||
  entries=("$src/packaging/ostrada-pushscanner.desktop" "$src/packaging/ostrada-buttons.desktop"
           "$build/packaging/ostrada-monitor.desktop")
for entry in "${entries[@]}"; do
  [ -f "$entry" ] || fail "$entry is missing"
  desktop-file-validate "$entry" || fail "desktop-file-validate refuses $entry"
  for key in Name Comment; do
    english=$(value "$entry" "$key")
    [ -n "$english" ] || fail "$entry has no $key"
    for code in "${!locale[@]}"; do
      found=""
      IFS='|' read -ra keys <<<"${locale[$code]}"
      for loc in "${keys[@]}"; do
        text=$(value "$entry" "$key[$loc]")
        [ -n "$text" ] || continue
        [ "$text" != "$english" ] || fail "$entry: $key[$loc] is the English text"
        found=yes
      done
      [ -n "$found" ] || fail "$entry: no $key for $code (${locale[$code]})"
    done
  done
done
echo "desktop entries: Name and Comment in $((codes + 1)) languages"
