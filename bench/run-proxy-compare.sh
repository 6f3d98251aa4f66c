#!/usr/bin/env bash
# What a filter adds to a fresh-connection GET on loopback, in one run: 1,000 sequential GETs
# (a) directly, (b) through Privoxy as an HTTP proxy, (c) through the socket layer with the control
# program running on a warm cache. Prints (c)-(a) as a ratio of (b)-(a) (the goal is 0.5 or less),
# and the CPU time per exchange of the program (client) and of the control program (resident).
# Then, with the layer built: 1,000 GETs kept alive on one connection (every request is judged:
# one exchange each, on a warm cache) directly and through the layer; and a fresh program's time
# to the first byte of a loopback page (curl, 20 interleaved runs each, or FIRST_BYTE_RUNS) without and with the layer.
# When build/bin/winorbenix.dll is not built, (c) is the same client making the layer's two
# exchanges per GET (connection record, request head) through the layer protocol's client.
# Privoxy is installed here only, for the comparison; the product does not depend on it.
#   [TMPDIR=DIR] bench/run-proxy-compare.sh [EARLIER_BUILD_DIR]
# With an earlier build (bench/compare-proxy.sh makes one of main), its layer and control program
# run beside this build's on a machine root of their own, measured in the same rounds.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/auto-login.sh"
build="${BUILD_DIR:-$here/build}"
bin="$build/bin"
client="$build/bench/fresh_get_client"
count="${COUNT:-1000}"
[[ -x "$client" ]] || { echo "fresh_get_client is not built in $build/bench"; exit 0; }
if ! command -v privoxy >/dev/null; then
  apt-get install -y -qq privoxy >/dev/null 2>&1 || { apt-get update -qq && apt-get install -y -qq privoxy >/dev/null; }
fi
privoxy_bin="$(command -v privoxy || echo /usr/sbin/privoxy)"

# The machine roots live under TMPDIR, and with them the named events of every exchange (a private
# root keeps its runtime objects in run/). An installed machine keeps them in the session's
# runtime folder, usually a tmpfs: TMPDIR=/dev/shm measures that case.
work="$(mktemp -d "${TMPDIR:-/tmp}/q7-proxy-compare-XXXXXX")"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_for() { for _ in $(seq 600); do if eval "$1"; then return 0; fi; sleep 0.1; done; echo "timed out: $1"; exit 1; }

# The loopback server.
"$client" --serve > "$work/server.port" & pids+=($!)
wait_for '[[ -s "$work/server.port" ]]'
port="$(cat "$work/server.port")"

# Privoxy with no actions or filters: the cost of the proxy itself.
proxy_port="$(free_port)"
printf 'listen-address 127.0.0.1:%s\nconfdir %s\nlogdir %s\n' "$proxy_port" "$work" "$work" > "$work/privoxy.config"
"$privoxy_bin" --no-daemon "$work/privoxy.config" > "$work/privoxy.log" 2>&1 & pids+=($!)
wait_for "(exec 3<>/dev/tcp/127.0.0.1/$proxy_port) 2>/dev/null"

# The control program of a build on a private machine root, logged in, with the stand-in service;
# its layer installed there. Sets control_pid.
start_control() {
  local bin="$1" machine="$2"
  export QUORIN7_MACHINE="$machine"
  # Owner-only: a root that others may enter is taken for a shared one, whose programs keep the
  # values they write (LAST_USER, AUTO, EUP) in the user's own hive outside the root.
  install -d -m 700 "$QUORIN7_MACHINE" && mkdir -p "$QUORIN7_MACHINE/data"
  echo "service.halvex.test $(grep -o 'listening on [^ ]*' "$work/service.log" | awk '{print $3}')" > "$QUORIN7_MACHINE/hosts"
  local key='Software\Orbenix\WardlaneWin'
  "$bin/regtool" set "$key" GROUP --sz bench >/dev/null
  "$bin/regtool" set "$key" PATH --sz "$QUORIN7_MACHINE/data" >/dev/null
  set_auto_login "$bin/regtool" "$bin/encipher-text" "$key" pat pw >/dev/null
  "$bin/regtool" set "$key" SHOW_TRAY --dword 0 >/dev/null
  if [[ -f "$bin/winorbenix.dll" ]]; then
    mkdir -p "$QUORIN7_MACHINE/Windows/system" && cp "$bin/winorbenix.dll" "$QUORIN7_MACHINE/Windows/system/"
    "$bin/quorin7" -install > "$machine.install.log" 2>&1
  fi
  "$bin/quorin7" > "$machine.quorin7.log" 2>&1 & pids+=($!)
  control_pid=$!
  wait_for '"$bin/layer-client" --timeout 20000 --get "http://127.0.0.1:$port/" >/dev/null 2>&1'
  # Warm cache: the service's answer (CACHE=1) is kept under the full address, and lookups use the
  # directory of a GET's address, "http://127.0.0.1:PORT": ask once for exactly that address.
  "$bin/layer-client" --timeout 20000 --number 2 \
    --text "$(printf 'GET http://127.0.0.1:%s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\n\r\n' "$port" "$port")" >/dev/null
}
cat > "$work/accounts.json" <<'JSON'
{ "categories": [{"bit": 0, "name": "Adult"}], "default_mask": 0, "default_cache": 1, "sites": [], "rule_keys": [],
  "groups": [{"name": "bench", "GPW": "admin", "users": [{"name": "pat", "UPW": "pw", "MASK": 1}]}] }
JSON
"$bin/filter-service" --accounts "$work/accounts.json" > "$work/service.log" 2>&1 & pids+=($!)
wait_for 'grep -q "listening on" "$work/service.log"'
layer="$bin/winorbenix.dll"
earlier="${1:-}"
if [[ -n "$earlier" ]]; then
  start_control "$earlier/bin" "$work/earlier"
  earlier_pid="$control_pid"
fi
start_control "$bin" "$work/machine"
this_pid="$control_pid"

# CPU time (us) a process has used, from its clock ticks.
cpu_of() { awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) * 1000000 / hz }' "/proc/$1/stat"; }
field() { awk -v n="$1" '{ print $n }'; }
median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
direct=() ; proxied=() ; layered=() ; before=()
direct_cpu=() ; layered_cpu=() ; before_cpu=()
this_resident=0 ; earlier_resident=0
if [[ -f "$layer" ]]; then
  how="through the layer (LD_PRELOAD)"
  layered_run() { QUORIN7_MACHINE="$1" LD_PRELOAD="$1/Windows/system/winorbenix.dll" "$client" --target "$port" --count "$count"; }
else
  how="the layer's two exchanges per GET through the protocol client (the layer is not built)"
  layered_run() { QUORIN7_MACHINE="$1" "$client" --target "$port" --count "$count" --exchanges; }
fi
# Interleaved rounds; each figure is the median GET time of a round, the table the median round.
for round in 1 2 3; do
  out="$("$client" --target "$port" --count "$count")"
  direct+=("$(field 2 <<<"$out")"); direct_cpu+=("$(field 6 <<<"$out")")
  proxied+=("$("$client" --target "$port" --count "$count" --proxy "$proxy_port" | field 2)")
  start_cpu="$(cpu_of "$this_pid")"
  out="$(layered_run "$work/machine")"
  this_resident="$(awk -v t="$this_resident" -v a="$start_cpu" -v b="$(cpu_of "$this_pid")" 'BEGIN { print t + b - a }')"
  layered+=("$(field 2 <<<"$out")"); layered_cpu+=("$(field 6 <<<"$out")")
  if [[ -n "$earlier" ]]; then
    start_cpu="$(cpu_of "$earlier_pid")"
    out="$(layered_run "$work/earlier")"
    earlier_resident="$(awk -v t="$earlier_resident" -v a="$start_cpu" -v b="$(cpu_of "$earlier_pid")" 'BEGIN { print t + b - a }')"
    before+=("$(field 2 <<<"$out")"); before_cpu+=("$(field 6 <<<"$out")")
  fi
done
a="$(median "${direct[@]}")"; b="$(median "${proxied[@]}")"; c="$(median "${layered[@]}")"
echo "$count sequential fresh-connection GETs on loopback, median us per GET (median of 3 rounds):"
echo "  (a) direct            $a"
echo "  (b) through Privoxy   $b"
echo "  (c) $how: $c"
# Two exchanges per GET; the resident's CPU is its total over the three rounds.
report() {  # label, (c) median, client cpu per GET, resident cpu total
  awk -v label="$1" -v a="$a" -v b="$b" -v c="$2" -v ca="$(median "${direct_cpu[@]}")" -v cc="$3" -v r="$4" -v n="$count" \
    'BEGIN { printf "  %s: layer adds %.1f us, Privoxy %.1f us; (c)-(a) / (b)-(a) = %.2f (goal 0.5 or less); CPU per exchange: client %.1f us, resident %.1f us\n", label, c-a, b-a, (c-a)/(b-a), (cc-ca)/2, r/(3*2*n) }'
}
if [[ -n "$earlier" ]]; then
  report "earlier build ($earlier)" "$(median "${before[@]}")" "$(median "${before_cpu[@]}")" "$earlier_resident"
fi
report "this build" "$c" "$(median "${layered_cpu[@]}")" "$this_resident"

[[ -f "$layer" ]] || exit 0

# Kept-alive GETs: the layer judges each request of the connection.
kept_run() { QUORIN7_MACHINE="$1" LD_PRELOAD="$1/Windows/system/winorbenix.dll" "$client" --target "$port" --count "$count" --keep-alive; }
kept_direct=() ; kept_layered=() ; kept_before=()
for round in 1 2 3; do
  kept_direct+=("$("$client" --target "$port" --count "$count" --keep-alive | field 2)")
  kept_layered+=("$(kept_run "$work/machine" | field 2)")
  [[ -n "$earlier" ]] && kept_before+=("$(kept_run "$work/earlier" | field 2)")
done
ka="$(median "${kept_direct[@]}")"
echo "$count GETs kept alive on one connection, median us per GET (median of 3 rounds):"
echo "  direct $ka; this build's layer $(median "${kept_layered[@]}") (adds $(awk -v a="$ka" -v c="$(median "${kept_layered[@]}")" 'BEGIN { printf "%.1f", c-a }'))"
if [[ -n "$earlier" ]]; then
  echo "  earlier build's layer $(median "${kept_before[@]}") (adds $(awk -v a="$ka" -v c="$(median "${kept_before[@]}")" 'BEGIN { printf "%.1f", c-a }'))"
fi

# A fresh program's first byte: curl started anew for each GET.
if command -v curl >/dev/null; then
  first_byte() { "$@" curl -s -o /dev/null -w '%{time_starttransfer}\n' "http://127.0.0.1:$port/"; }
  plain=() ; this_first=() ; before_first=()
  runs="${FIRST_BYTE_RUNS:-20}"
  for run in $(seq "$runs"); do
    plain+=("$(first_byte env)")
    this_first+=("$(first_byte env QUORIN7_MACHINE="$work/machine" LD_PRELOAD="$work/machine/Windows/system/winorbenix.dll")")
    [[ -n "$earlier" ]] && before_first+=("$(first_byte env QUORIN7_MACHINE="$work/earlier" LD_PRELOAD="$work/earlier/Windows/system/winorbenix.dll")")
  done
  median20() { printf '%s\n' "$@" | sort -g | sed -n "$(( (runs + 1) / 2 ))p"; }
  p="$(median20 "${plain[@]}")"
  echo "A fresh curl's time to first byte, median of $runs interleaved runs (s):"
  echo "  without the layer $p; this build's layer $(median20 "${this_first[@]}") ($(awk -v a="$p" -v c="$(median20 "${this_first[@]}")" 'BEGIN { printf "%.2fx", c/a }'))"
  if [[ -n "$earlier" ]]; then
    echo "  earlier build's layer $(median20 "${before_first[@]}") ($(awk -v a="$p" -v c="$(median20 "${before_first[@]}")" 'BEGIN { printf "%.2fx", c/a }'))"
  fi
fi
