#!/usr/bin/env bash
# Start-up time of quorin7-session to its tray icon registered with a StatusNotifierWatcher: the
# GUI tier's tray test (tests/gui/session_desktop_test.cpp) on a private X display and session bus
# starts the session program beside a running control program and prints the time; this runs it
# ROUNDS times (default 9) and prints each time and the median.
#   bench/session-startup.sh [BUILD_DIR]
set -euo pipefail
build="$(cd "${1:-${BUILD_DIR:-build}}" && pwd)"
here="$(cd "$(dirname "$0")/.." && pwd)"
test_program="$build/tests/session_desktop_test"
[[ -x "$test_program" ]] || { echo "not built: $test_program"; exit 1; }
times=()
for round in $(seq "${ROUNDS:-9}"); do
  ms="$(QUORIN7_UI_AUTOMATION=1 bash "$here/tests/gui/run-on-display.sh" "$test_program" \
          --gtest_filter='*StatusNotifierItem*' 2>&1 | sed -n 's/^session program started to tray icon registered: \([0-9]*\) ms$/\1/p')"
  [[ -n "$ms" ]] || { echo "round $round: no time (the test failed)"; exit 1; }
  echo "round $round: $ms ms"
  times+=("$ms")
done
printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { printf "median of %d: %d ms\n", NR, (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'
