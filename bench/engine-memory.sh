#!/usr/bin/env bash
# Memory of the control program and of the browser engine's processes around the preferences
# window, on a private X display and machine root: the stand-in service, quorin7 with the GTK
# backend logged in automatically, then the window opened through uictl (as a double click on the
# tray icon), its pages visited, and the window closed. At each stage, once the figures have
# settled: resident (RSS) and proportional (PSS, shared pages counted by share) memory of quorin7
# and of each engine process it started, their total, and what each one's resident memory is made
# of (docs/engine-memory.md).
#   bench/engine-memory.sh [BIN_DIR]   (default: $BUILD_DIR/bin)
# ROUNDS=N repeats the whole run (each on a fresh machine root and display).
set -euo pipefail
build="${BUILD_DIR:-build}"
bin="$(cd "${1:-$build/bin}" && pwd)"
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/auto-login.sh"
title='Filtering Preferences'
for tool in Xvfb trayer; do command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/packages.txt)"; exit 1; }; done
[[ -x "$bin/quorin7" ]] || { echo "quorin7 is not built: $bin"; exit 1; }

source "$here/bench/memory-common.sh"

engine_count() { tree "$1" | grep -c ' WebKit' || true; }

report() {
  local stage="$1" resident="$2" pid name rss pss all_rss=0 all_pss=0
  echo "-- $stage"
  printf '   %-22s %9s %9s\n' process "RSS MB" "PSS MB"
  while read -r pid name; do
    rss="$(kb "/proc/$pid/status" VmRSS)"
    pss="$(kb "/proc/$pid/smaps_rollup" Pss)"
    all_rss=$((all_rss + rss)); all_pss=$((all_pss + pss))
    printf '   %-22s %9s %9s\n' "$name" "$(mb "$rss")" "$(mb "$pss")"
  done < <(tree "$resident")
  printf '   %-22s %9s %9s\n' "all" "$(mb "$all_rss")" "$(mb "$all_pss")"
  while read -r pid name; do
    echo "   $name: $(sed -n 's/^Threads:\t//p' "/proc/$pid/status") threads;" \
      "anonymous $(mb "$(kb "/proc/$pid/status" RssAnon)") MB," \
      "file-backed $(mb "$(kb "/proc/$pid/status" RssFile)") MB," \
      "shared memory $(mb "$(kb "/proc/$pid/status" RssShmem)") MB"
    breakdown "$pid"
  done < <(tree "$resident")
}

# quorin7's resident memory by kind of mapping, and the libraries that hold the most of it.
breakdown() {
  awk '
    function kind(name) {
      if (name == "") return "anonymous mappings (malloc arenas, thread stacks, ...)"
      if (name == "[heap]") return "heap (main arena)"
      if (name ~ /^\[stack/) return "main stack"
      if (name ~ /^\/memfd:|^\/dev\/shm|^\/SYSV|\(deleted\)$/) return "shared memory"
      if (name ~ /^\//) return "file"
      return "other " name
    }
    /^[0-9a-f]+-[0-9a-f]+ / {
      name = ""
      for (i = 6; i <= NF; ++i) name = name (i > 6 ? " " : "") $i
      k = kind(name)
      next
    }
    $1 == "Rss:" { rss[k] += $2; if (k == "file") lib_rss[name] += $2 }
    $1 == "Anonymous:" { if (k == "file") { copied += $2; lib_copied[name] += $2 } }
    END {
      for (k in rss) if (k != "file" && rss[k] >= 100) printf "     %-58s %7.1f MB\n", k, rss[k] / 1024
      printf "     %-58s %7.1f MB\n", "libraries: private copies (relocations, data)", copied / 1024
      printf "     %-58s %7.1f MB\n", "files: mapped pages (code, read-only data, fonts, ...)", (rss["file"] - copied) / 1024
      n = 0
      for (lib in lib_rss) order[++n] = lib
      for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j)
        if (lib_rss[order[j]] > lib_rss[order[i]]) { t = order[i]; order[i] = order[j]; order[j] = t }
      for (i = 1; i <= n && i <= 8; ++i) {
        lib = order[i]; sub(/.*\//, "", lib)
        printf "       %-56s %7.1f MB (%.1f copied)\n", lib, lib_rss[order[i]] / 1024, lib_copied[order[i]] / 1024
      }
    }' "/proc/$1/smaps"
}

one_round() {
  # Owner-only (mktemp's mode): a private root, whose programs keep what they write inside it.
  machine="$(mktemp -d /tmp/q7-engine-memory-XXXXXX)"
  mkdir -p "$machine/data"
  export QUORIN7_MACHINE="$machine" QUORIN7_UI=gtk QUORIN7_UI_AUTOMATION=1
  start_desktop "$machine"
  start_service "$bin" "$here"
  local resident
  start_resident "$bin"
  ui() { "$bin/uictl" --pid "$resident" "$@"; }
  settle "$resident"
  report "logged in, tray icon only" "$resident"

  ui tray double >/dev/null
  ui dismiss >/dev/null 2>&1 || true  # the popup the double click's first press opened
  ui wait --title "$title" --timeout 20000 >/dev/null
  wait_for sh -c "'$bin/uictl' --pid $resident html '$title' url | grep -q '^res://'" ||
    { echo "no page in the preferences window"; exit 1; }
  settle "$resident"
  report "preferences window open ($(ui html "$title" url))" "$resident"

  # The administrator's login and the display options: forms, a script-filled page, a refresh.
  ui select "$title" 1000 Administration >/dev/null
  ui html "$title" set passBox parents >/dev/null
  ui html "$title" submit 0 >/dev/null
  ui select "$title" 1000 Options >/dev/null
  ui html "$title" click update >/dev/null
  wait_for sh -c "'$bin/uictl' --pid $resident html '$title' url | grep -v UPDATED | grep -q DISPLAYOPTIONS" ||
    { echo "the display options did not come back"; exit 1; }
  settle "$resident"
  report "after the administrator's pages ($(ui html "$title" url))" "$resident"

  ui key "$title" escape >/dev/null
  local _
  for _ in $(seq 200); do (( $(engine_count "$resident") == 0 )) && break; sleep 0.1; done
  (( $(engine_count "$resident") == 0 )) || echo "   (the engine's processes are still there)"
  settle "$resident"
  report "window closed" "$resident"
  stop_all
}

for round in $(seq "${ROUNDS:-1}"); do
  echo "== round $round ($bin)"
  one_round
done
