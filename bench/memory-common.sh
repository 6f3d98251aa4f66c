# Sourced by the memory benchmarks (engine-memory.sh, session-memory.sh): the processes they start
# on a private X display and machine root, and how their memory is read.
#   start_desktop MACHINE   Xvfb with a tray host; DISPLAY set
#   start_service BIN HERE  the stand-in service with the demo accounts; the hosts file points at it
#   start_resident BIN      quorin7, logged in by itself as the demo's kim; its pid in `resident`
#   tree PID                PID and the processes it started, "PID NAME" a line
#   settle PID...           waits until the trees' resident memory holds still for two seconds
pids=()
machine=""
stop_all() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
  [[ -n "$machine" ]] && rm -rf "$machine"
  machine=""
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# Waits up to 20 s for `$@` to succeed.
wait_for() {
  local _
  for _ in $(seq 200); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

start_desktop() {
  local display_file="$1/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" 2>"$1/xvfb.log" &
  pids+=($!)
  wait_for test -s "$display_file" || { echo "Xvfb did not start"; cat "$1/xvfb.log"; exit 1; }
  export DISPLAY=":$(cat "$display_file")"
  trayer --edge bottom --align right --widthtype pixel --width 80 --heighttype pixel --height 22 2>/dev/null &
  pids+=($!)
}

start_service() {
  local bin="$1" here="$2"
  "$bin/filter-service" --accounts "$here/outside/service/demo-accounts.json" --listen 127.0.0.1:0 \
    >"$machine/service.out" 2>"$machine/service.log" &
  pids+=($!)
  wait_for grep -q '^listening on' "$machine/service.out" || { echo "filter-service did not start"; exit 1; }
  echo "service.halvex.test $(sed -n 's/^listening on //p' "$machine/service.out")" >"$machine/hosts"
}

start_resident() {
  local bin="$1" key='Software\Orbenix\WardlaneWin'
  "$bin/regtool" set "$key" GROUP --sz demofamily
  "$bin/regtool" set "$key" PATH --sz "$machine/data"
  set_auto_login "$bin/regtool" "$bin/encipher-text" "$key" kim kim1
  "$bin/quorin7" --verbose 2>"$machine/quorin7.log" &
  resident=$!
  pids+=("$resident")
  wait_for grep -q 'logged in as kim' "$machine/quorin7.log" || { echo "quorin7 did not log in"; cat "$machine/quorin7.log"; exit 1; }
}

tree() {
  local status pid parent name
  echo "$1 $(sed -n 's/^Name:\t//p' "/proc/$1/status")"
  for status in /proc/[0-9]*/status; do
    parent="$(sed -n 's/^PPid:\t//p' "$status" 2>/dev/null)" || continue
    [[ "$parent" == "$1" ]] || continue
    pid="${status#/proc/}"; pid="${pid%/status}"
    name="$(sed -n 's/^Name:\t//p' "$status" 2>/dev/null)" || continue
    echo "$pid $name"
  done
}

kb() { awk -v field="$2" '$1 == field ":" { print $2; exit }' "$1" 2>/dev/null || echo 0; }
total_rss() {
  local sum=0 root pid name
  for root in "$@"; do
    while read -r pid name; do sum=$((sum + $(kb "/proc/$pid/status" VmRSS))); done < <(tree "$root")
  done
  echo "$sum"
}

# Waits until the total resident memory has moved by less than 1 MB over two seconds (a page is
# drawn and the engine's start-up allocations done a little after the load completes), 30 s at most.
settle() {
  local last now steady=0 _
  last="$(total_rss "$@")"
  for _ in $(seq 60); do
    sleep 0.5
    now="$(total_rss "$@")"
    if (( now - last < 1024 && last - now < 1024 )); then steady=$((steady + 1)); else steady=0; fi
    last="$now"
    (( steady >= 4 )) && return 0
  done
}

mb() { awk -v k="$1" 'BEGIN { printf "%7.1f", k / 1024 }'; }
