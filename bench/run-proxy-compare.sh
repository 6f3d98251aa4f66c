#!/usr/bin/env bash
# What a filter adds to a fresh-connection GET on loopback, in one run: 1,000 sequential GETs
# (a) directly, (b) through Privoxy as an HTTP proxy, (c) through the socket layer with the control
# program running on a warm cache. Prints (c)-(a) as a ratio of (b)-(a) (the goal is 0.5 or less).
# When build/bin/winorbenix.dll is not built, (c) is the same client making the layer's two
# exchanges per GET (connection record, request head) through the layer protocol's client.
# Privoxy is installed here only, for the comparison; the product does not depend on it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
bin="$build/bin"
client="$build/bench/fresh_get_client"
count="${COUNT:-1000}"
[[ -x "$client" ]] || { echo "fresh_get_client is not built in $build/bench"; exit 0; }
if ! command -v privoxy >/dev/null; then
  apt-get install -y -qq privoxy >/dev/null 2>&1 || { apt-get update -qq && apt-get install -y -qq privoxy >/dev/null; }
fi
privoxy_bin="$(command -v privoxy || echo /usr/sbin/privoxy)"

work="$(mktemp -d /tmp/q7-proxy-compare-XXXXXX)"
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

# The control program on a private machine root, logged in, with the stand-in service.
export QUORIN7_MACHINE="$work/machine"
mkdir -p "$QUORIN7_MACHINE/data"
cat > "$work/accounts.json" <<'JSON'
{ "categories": [{"bit": 0, "name": "Adult"}], "default_mask": 0, "default_cache": 1, "sites": [], "rule_keys": [],
  "groups": [{"name": "bench", "GPW": "admin", "users": [{"name": "pat", "UPW": "pw", "MASK": 1}]}] }
JSON
"$bin/filter-service" --accounts "$work/accounts.json" > "$work/service.log" 2>&1 & pids+=($!)
wait_for 'grep -q "listening on" "$work/service.log"'
echo "service.halvex.test $(grep -o 'listening on [^ ]*' "$work/service.log" | awk '{print $3}')" > "$QUORIN7_MACHINE/hosts"
key='Software\Orbenix\WardlaneWin'
"$bin/regtool" set "$key" GROUP --sz bench >/dev/null
"$bin/regtool" set "$key" PATH --sz "$QUORIN7_MACHINE/data" >/dev/null
"$bin/regtool" set "$key" LAST_USER --sz pat >/dev/null
"$bin/regtool" set "$key" AUTO --dword 1 >/dev/null
"$bin/regtool" set "$key" EUP --sz "$("$bin/encipher-text" pw)" >/dev/null
"$bin/regtool" set "$key" SHOW_BLOCKED --dword 0 >/dev/null
"$bin/regtool" set "$key" SHOW_TRAY --dword 0 >/dev/null
layer="$bin/winorbenix.dll"
if [[ -f "$layer" ]]; then
  mkdir -p "$QUORIN7_MACHINE/Windows/system" && cp "$layer" "$QUORIN7_MACHINE/Windows/system/"
  "$bin/quorin7" -install > "$work/install.log" 2>&1
fi
"$bin/quorin7" > "$work/quorin7.log" 2>&1 & pids+=($!)
wait_for '"$bin/layer-client" --timeout 20000 --get "http://127.0.0.1:$port/" >/dev/null 2>&1'
# Warm cache: the service's answer (CACHE=1) is kept under the full address, and lookups use the
# directory of a GET's address, "http://127.0.0.1:PORT": ask once for exactly that address.
"$bin/layer-client" --timeout 20000 --number 2 \
  --text "$(printf 'GET http://127.0.0.1:%s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\n\r\n' "$port" "$port")" >/dev/null

run() { "$@" | awk '{print $2}'; }
direct=() ; proxied=() ; layered=()
if [[ -f "$layer" ]]; then
  how="through the layer (LD_PRELOAD of $layer)"
  layered_run() { LD_PRELOAD="$layer" run "$client" --target "$port" --count "$count"; }
else
  how="the layer's two exchanges per GET through the protocol client (the layer is not built)"
  layered_run() { run "$client" --target "$port" --count "$count" --exchanges; }
fi
# Interleaved rounds; each figure is the median GET time of a round, the table the median round.
for round in 1 2 3; do
  direct+=("$(run "$client" --target "$port" --count "$count")")
  proxied+=("$(run "$client" --target "$port" --count "$count" --proxy "$proxy_port")")
  layered+=("$(layered_run)")
done
median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
a="$(median "${direct[@]}")"; b="$(median "${proxied[@]}")"; c="$(median "${layered[@]}")"
echo "$count sequential fresh-connection GETs on loopback, median us per GET (median of 3 rounds):"
echo "  (a) direct            $a"
echo "  (b) through Privoxy   $b"
echo "  (c) $how: $c"
awk -v a="$a" -v b="$b" -v c="$c" 'BEGIN { printf "  added: Privoxy %.1f us, layer %.1f us; (c)-(a) / (b)-(a) = %.2f (goal 0.5 or less)\n", b-a, c-a, (c-a)/(b-a) }'
