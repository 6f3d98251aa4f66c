#!/bin/bash
# Runs a command on a private X display (Xvfb, 1024x768) with a tray host beside it, as on a
# desktop: GUI tests run the real programs with the GTK backend through this.
set -u
exec xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  trayer --edge bottom --align right --widthtype pixel --width 80 --heighttype pixel --height 22 &
  tray=$!
  "$@"
  status=$?
  kill "$tray" 2>/dev/null
  wait "$tray" 2>/dev/null
  exit "$status"' run-on-display "$@"
