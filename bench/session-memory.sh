#!/usr/bin/env bash
# Memory with the preferences window open, in the same run: the control program drawing its screen
# itself (QUORIN7_UI=gtk) against the control program in session mode with quorin7-session drawing
# it (docs/session-program.md). Each round runs both, one after the other, each on a fresh private
# machine root and X display with the stand-in service, logged in automatically; the window is
# opened through uictl (a double click on the tray icon) and measured once its page is drawn and
# the figures hold still. Per process: resident (RSS) and proportional (PSS) memory; the browser
# engine's processes are counted with the program that started them. Medians at the end.
#   bench/session-memory.sh [BIN_DIR]   (default: $BUILD_DIR/bin); ROUNDS=N (default 3)
set -euo pipefail
build="${BUILD_DIR:-build}"
bin="$(cd "${1:-$build/bin}" && pwd)"
here="$(cd "$(dirname "$0")/.." && pwd)"
title='Filtering Preferences'
source "$here/scripts/auto-login.sh"
source "$here/bench/memory-common.sh"
for tool in Xvfb trayer; do command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/packages.txt)"; exit 1; }; done
[[ -x "$bin/quorin7-session" ]] || { echo "quorin7-session is not built: $bin"; exit 1; }

# "RSS PSS" in kB of one process, or of a process and the processes it started ("tree").
memory_of() {
  local pid name rss=0 pss=0
  while read -r pid name; do
    rss=$((rss + $(kb "/proc/$pid/status" VmRSS)))
    pss=$((pss + $(kb "/proc/$pid/smaps_rollup" Pss)))
  done < <(if [[ "$2" == tree ]]; then tree "$1"; else echo "$1"; fi)
  echo "$rss $pss"
}

results="$(mktemp)"
# One run of `mode` (gtk or session): appends "MODE WHAT RSS PSS" lines to the results.
one_run() {
  local mode="$1" resident session=""
  machine="$(mktemp -d /tmp/q7-session-memory-XXXXXX)"
  mkdir -p "$machine/data"
  export QUORIN7_MACHINE="$machine" QUORIN7_UI="$mode" QUORIN7_UI_AUTOMATION=1
  start_desktop "$machine"
  start_service "$bin" "$here"
  start_resident "$bin"
  if [[ "$mode" == session ]]; then
    "$bin/quorin7-session" --verbose 2>"$machine/session.log" &
    session=$!
    pids+=("$session")
    wait_for grep -q 'connected to the control program' "$machine/session.log" || { echo "no session program"; exit 1; }
  fi
  "$bin/uictl" --pid "$resident" tray double >/dev/null
  "$bin/uictl" --pid "$resident" dismiss >/dev/null 2>&1 || true  # the popup of the double click's first press
  "$bin/uictl" --pid "$resident" wait --title "$title" --timeout 20000 >/dev/null
  local engine_parent="${session:-$resident}"
  wait_for sh -c "ps --ppid $engine_parent -o comm= | grep -q WebKitWeb" || { echo "no engine for the page"; exit 1; }
  settle "$resident" ${session:+"$session"}
  echo "$mode quorin7 $(memory_of "$resident" one)" >>"$results"
  if [[ -n "$session" ]]; then
    echo "$mode quorin7-session $(memory_of "$session" one)" >>"$results"
    echo "$mode all $(( $(memory_of "$resident" tree | cut -d' ' -f1) + $(memory_of "$session" tree | cut -d' ' -f1) )) \
$(( $(memory_of "$resident" tree | cut -d' ' -f2) + $(memory_of "$session" tree | cut -d' ' -f2) ))" >>"$results"
  else
    echo "$mode all $(memory_of "$resident" tree)" >>"$results"
  fi
  tail -n "$([[ -n "$session" ]] && echo 3 || echo 2)" "$results" | while read -r m what rss pss; do
    printf '   %-8s %-16s RSS %s MB  PSS %s MB\n' "$m" "$what" "$(mb "$rss")" "$(mb "$pss")"
  done
  stop_all
}

for round in $(seq "${ROUNDS:-3}"); do
  echo "== round $round ($bin)"
  one_run gtk
  one_run session
done
echo "== medians of ${ROUNDS:-3} rounds (MB)"
for line in "gtk quorin7" "session quorin7" "session quorin7-session" "gtk all" "session all"; do
  awk -v want="$line" '$1 " " $2 == want { rss[++n] = $3; pss[n] = $4 }
    function median(a, n,   i, j, t) {
      for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      return (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    END { if (n) printf "   %-26s RSS %7.1f  PSS %7.1f\n", want, median(rss, n) / 1024, median(pss, n) / 1024 }' "$results"
done
rm -f "$results"
