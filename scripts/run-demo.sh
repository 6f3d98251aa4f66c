#!/usr/bin/env bash
# `make run`: the filtering engine end to end on a private machine root (build/demo-machine,
# fresh each run): the stand-in filtering service with the demo accounts, the resident control
# program (headless) logged in automatically as the demo user, the stand-in socket layer asking for
# verdicts, then curl with the real socket layer (winorbenix.dll, LD_PRELOAD) fetching from a
# loopback web server. Everything started here is stopped on exit or Ctrl-C.
set -euo pipefail
build="${BUILD_DIR:-build}"
bin="$build/bin"
machine="$(pwd)/$build/demo-machine"
key='Software\Orbenix\WardlaneWin'
source "$(dirname "$0")/auto-login.sh"
pids=()

stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_all EXIT
trap 'exit 130' INT TERM

rm -rf "$machine"
# Owner-only, a private root: one that others may enter is taken for a shared root, whose programs
# keep what they write (LAST_USER, AUTO, EUP) in the user's own hive outside the root.
install -d -m 700 "$machine" && mkdir -p "$machine/data"
export QUORIN7_MACHINE="$machine"

"$bin/filter-service" --accounts outside/service/demo-accounts.json --listen 127.0.0.1:0 \
  >"$machine/service.out" 2>"$machine/service.log" &
pids+=($!)
for _ in $(seq 100); do grep -q '^listening on' "$machine/service.out" 2>/dev/null && break; sleep 0.1; done
address="$(sed -n 's/^listening on //p' "$machine/service.out")"
[ -n "$address" ] || { echo "filter-service did not start"; cat "$machine/service.log"; exit 1; }
echo "filter-service listening on $address (demo accounts: group demofamily, user kim)"
echo "service.halvex.test $address" >"$machine/hosts"

# quorin7-setup places the socket layer and installs it in the catalog (quorin7 -install); the
# session start-up it writes goes under the demo's own folder, not /etc.
"$bin/quorin7-setup" install --group demofamily --path "$machine/data" --sysconf "$machine/etc" | sed 's/^/setup: /'
"$bin/regtool" set "$key" GROUP --sz demofamily
"$bin/regtool" set "$key" PATH --sz "$machine/data"
set_auto_login "$bin/regtool" "$bin/encipher-text" "$key" kim kim1
# The debug trace file records every verdict with what decided it.
"$bin/regtool" set "$key" DEBUG --dword 1
"$bin/regtool" set "$key" DEBUG_PATH --sz "$machine/verdicts.txt"

"$bin/quorin7" --verbose 2>"$machine/quorin7.log" &
pids+=($!)
for _ in $(seq 100); do grep -q 'started:' "$machine/quorin7.log" 2>/dev/null && break; sleep 0.1; done
grep 'started:' "$machine/quorin7.log" || { echo "quorin7 did not start"; cat "$machine/quorin7.log"; exit 1; }

# Service queries for verdicts (not the login's data-file checksums) logged so far.
queries() { grep -c 'GET /v700.php?.*\(URL\|CR[0-9]*\|SR[0-9]*\)=' "$machine/service.log" || true; }
ask() {
  local title="$1"; shift
  local before output code=0
  before="$(queries)"
  echo
  echo "== $title"
  echo "   layer-client $*"
  output="$("$bin/layer-client" --timeout 20000 "$@")" || code=$?
  printf '%s\n' "$output" | sed 's/^/   /'
  echo "   exit code $code; service queries for this request: $(( $(queries) - before ))"
}

ask "allowed site (News is not blocked for kim)" --number 1 \
  --get 'http://www.example-news.test/world/today.html?a=1&b=2'
ask "blocked site (Games is blocked for kim)" --number 2 --get http://games.example.test/arcade/index.html
ask "rule decision (custom rule 7 sends chat connections in 10.0.0.0/8 to the service)" --number 3 \
  --connect 10.20.30.40:6667 --program 'C:\Program Files\Chat\chat.exe'
ask "cached answer (the same connection again: no service query)" --number 4 \
  --connect 10.20.30.40:6667 --program 'C:\Program Files\Chat\chat.exe'
ask "no rule matches the connection (allowed, no service query)" --number 5 \
  --connect 192.0.2.10:443 --program 'C:\Program Files\Browser\browser.exe'
ask "site rule 5 (GROUP line of a news reader)" --number 6 --text $'GROUP alt.games.cheats\r\n'

# A loopback web server with one page, and curl through the socket layer. curl's --resolve maps
# the demo's names to it; the Host header names the site without the port, as on port 80.
mkdir -p "$machine/www/world"
echo "<html><body>Today's world news (from the loopback server)</body></html>" >"$machine/www/world/today.html"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$machine/www" >"$machine/www.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q 'port [0-9]' "$machine/www.out" 2>/dev/null && break; sleep 0.1; done
web_port="$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$machine/www.out" | head -n 1)"
[ -n "$web_port" ] || { echo "the loopback web server did not start"; cat "$machine/www.out"; exit 1; }
layer="$machine/Windows/system/winorbenix.dll"

through_layer() {
  local title="$1" site="$2" url="$3" code=0 output
  echo
  echo "== $title"
  echo "   LD_PRELOAD=winorbenix.dll curl $url"
  output="$(LD_PRELOAD="$layer" curl -sS -k --max-time 30 -H "Host: $site" \
    --resolve "$site:$web_port:127.0.0.1" "$url" -w '\n(HTTP status %{http_code})' 2>&1)" || code=$?
  printf '%s\n' "$output" | sed -e 's/<[^>]*>/ /g' -e 's/  */ /g' -e '/^ *$/d' -e 's/^ */   /'
  echo "   curl exit code $code"
}

through_layer "curl, allowed page" www.example-news.test "http://www.example-news.test:$web_port/world/today.html"
through_layer "curl, blocked page (the layer answers 403)" games.example.test \
  "http://games.example.test:$web_port/arcade/index.html"
through_layer "curl, blocked HTTPS site (judged by its server name, the connection is reset)" games.example.test \
  "https://games.example.test:$web_port/"
echo
echo "== the verdicts the control program made (debug trace)"
sed -n 's/^.*\(verdict [0-9].*\)$/   \1/p' "$machine/verdicts.txt" 2>/dev/null || true
echo
echo "logs: $machine/quorin7.log, $machine/service.log, $machine/verdicts.txt"
