#!/usr/bin/env bash
# What the guard beneath the programs adds to a filtered user's fresh-connection GET, in one run,
# on the installed machine in a network and a mount namespace of this script's own (so that the
# kernel rules touch none of the machine's traffic): quorin7d with its rules, its guard and a
# control program for a throwaway filtered user (warm cache), and a web server on 10.77.0.1:80.
# COUNT sequential GETs in each of ROUNDS interleaved rounds:
#   (a) direct: root's GETs, which the rules leave alone
#   (b) through Privoxy as an HTTP proxy, without actions or filters (root's)
#   (c) the filtered user's, redirected to the guard, the layer not loaded
#   (d) the filtered user's through the layer and the guard
# Prints the median over the rounds of each variant's median GET, (c-a)/(b-a) (goal: 1.0 or less)
# and d/c (goal: 1.2 or less); then a 1 GB download by curl, root's direct and the filtered user's
# through the guard, interleaved, and the ratio of their median speeds (goal: 0.8 or more).
# Needs root (namespaces, users, kernel rules); skipped otherwise.
#   [ROUNDS=5] [COUNT=1000] [BIG_ROUNDS=3] bench/guard-compare.sh
set -euo pipefail
[ "$(id -u)" = 0 ] || { echo "guard-compare needs root (namespaces, users, kernel rules); skipped"; exit 0; }
if [ -z "${Q7_GUARD_BENCH_INSIDE:-}" ]; then
  Q7_GUARD_BENCH_INSIDE=1 exec unshare --net --mount --propagation private -- bash "$0" "$@"
fi
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/auto-login.sh"
build="$(cd "${BUILD_DIR:-$here/build}" && pwd)"
bin="$build/bin"
client="$build/bench/fresh_get_client"
rounds="${ROUNDS:-5}"
count="${COUNT:-1000}"
big_rounds="${BIG_ROUNDS:-3}"
for program in "$client" "$bin/quorin7d" "$bin/quorin7-guard" "$bin/quorin7" "$bin/winorbenix.dll" "$bin/filter-service"; do
  [[ -e "$program" ]] || { echo "$program is not built"; exit 1; }
done
privoxy_bin="$(command -v privoxy || echo /usr/sbin/privoxy)"
[[ -x "$privoxy_bin" ]] || { echo "privoxy is not installed (scripts/packages.txt)"; exit 1; }

work="$(mktemp -d /tmp/q7-guard-bench.XXXXXX)"
chmod 755 "$work"
service_user="q7bs$$"
kid="q7bk$$"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  pkill -KILL -u "$kid" 2>/dev/null || true
  pkill -KILL -u "$service_user" 2>/dev/null || true
  userdel "$kid" >/dev/null 2>&1 || true
  userdel "$service_user" >/dev/null 2>&1 || true
  groupdel "$service_user" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
wait_for() { for _ in $(seq 600); do if eval "$1"; then return 0; fi; sleep 0.1; done; echo "timed out: $1"; exit 1; }

# The network and the installed machine's folders, the script's own.
ip link set lo up
ip address add 10.77.0.1/32 dev lo
mount -t tmpfs -o mode=0755 tmpfs /var/lib
mount -t tmpfs -o mode=0755 tmpfs /run
useradd --system --user-group --no-create-home --shell /usr/sbin/nologin "$service_user"
useradd --no-create-home --shell /bin/sh "$kid"

# The stand-in filtering service: one user, pat, whose mask lets everything here through.
cat > "$work/accounts.json" <<'JSON'
{ "categories": [{"bit": 0, "name": "Adult"}], "default_mask": 0, "default_cache": 1, "sites": [], "rule_keys": [],
  "groups": [{"name": "bench", "GPW": "admin", "users": [{"name": "pat", "UPW": "pw", "MASK": 1}]}] }
JSON
"$bin/filter-service" --accounts "$work/accounts.json" --listen 127.0.0.1:0 > "$work/service.log" 2>&1 & pids+=($!)
wait_for 'grep -q "listening on" "$work/service.log"'
service_address="$(grep -o 'listening on [^ ]*' "$work/service.log" | awk '{print $3}')"

# What quorin7-setup install writes on an installed machine, for this service user.
root=/var/lib/quorin7
key='Software\Orbenix\WardlaneWin'
install -d -m 755 "$root" "$root/Windows/system"
install -d -m 700 -o "$service_user" -g "$service_user" "$root/users"
export QUORIN7_MACHINE="$root"
"$bin/regtool" set "$key" GROUP --sz bench >/dev/null
"$bin/regtool" set "$key" PATH --sz "$root/data" >/dev/null
"$bin/regtool" set "$key" SHOW_BLOCKED --dword 0 >/dev/null
set_auto_login "$bin/regtool" "$bin/encipher-text" "$key" pat pw >/dev/null
echo "service.halvex.test $service_address" > "$root/hosts"
install -m 644 "$bin/winorbenix.dll" "$root/Windows/system/winorbenix.dll"
"$bin/quorin7" -install > "$work/install.log" 2>&1
unset QUORIN7_MACHINE
chmod -R a+rX "$root/Windows" "$root/hosts" "$root/winsock.db"
chown "root:$service_user" "$root/registry.db" && chmod 640 "$root/registry.db"
layer="$root/Windows/system/winorbenix.dll"

"$client" --address 10.77.0.1 --serve --port 80 > "$work/server.port" & pids+=($!)
wait_for '[[ -s "$work/server.port" ]]'
printf 'listen-address 127.0.0.1:8118\nconfdir %s\nlogdir %s\n' "$work" "$work" > "$work/privoxy.config"
"$privoxy_bin" --no-daemon "$work/privoxy.config" > "$work/privoxy.log" 2>&1 & pids+=($!)
wait_for "(exec 3<>/dev/tcp/127.0.0.1/8118) 2>/dev/null"
"$bin/quorin7d" --service-user "$service_user" --program "$bin/quorin7" > "$work/daemon.log" 2>&1 & pids+=($!)
wait_for 'grep -q "judging redirected connections" "$work/daemon.log"'

as_kid() { runuser -u "$kid" -- "$@"; }
get() {  # variant -> the median GET in microseconds
  local out
  case "$1" in
    a) out="$("$client" --address 10.77.0.1 --target 80 --count "$count")" ;;
    b) out="$("$client" --address 10.77.0.1 --target 80 --count "$count" --proxy 8118)" ;;
    c) out="$(as_kid env -u LD_PRELOAD "$client" --address 10.77.0.1 --target 80 --count "$count")" ;;
    d) out="$(as_kid env LD_PRELOAD="$layer" "$client" --address 10.77.0.1 --target 80 --count "$count")" ;;
  esac
  awk '{print $2}' <<<"$out"
}
median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# The kid's first GET starts the kid's control program; the next ones warm its cache.
wait_for 'as_kid env -u LD_PRELOAD "$client" --address 10.77.0.1 --target 80 --count 1 >/dev/null 2>&1'
as_kid env LD_PRELOAD="$layer" "$client" --address 10.77.0.1 --target 80 --count 10 >/dev/null

declare -A times
for round in $(seq "$rounds"); do
  for variant in a b c d; do times[$variant]+="$(get "$variant") "; done
done
declare -A med
for variant in a b c d; do med[$variant]="$(tr ' ' '\n' <<<"${times[$variant]}" | grep . | median)"; done
echo "fresh-connection GET, median of $rounds rounds of $count (us): direct ${med[a]}, privoxy ${med[b]}," \
  "guard ${med[c]}, layer and guard ${med[d]}"
awk -v a="${med[a]}" -v b="${med[b]}" -v c="${med[c]}" -v d="${med[d]}" 'BEGIN {
  printf "(guard - direct) / (privoxy - direct) = %.2f (goal <= 1.0)\n", (c - a) / (b - a)
  printf "(layer and guard) / guard = %.2f (goal <= 1.2)\n", d / c }'

# 1 GB through the guard against root's direct download, interleaved.
big="http://10.77.0.1/bytes/1073741824"
direct_speeds=(); guard_speeds=()
for _ in $(seq "$big_rounds"); do
  direct_speeds+=("$(curl -sS -o /dev/null -w '%{speed_download}' "$big")")
  guard_speeds+=("$(as_kid env -u LD_PRELOAD curl -sS -o /dev/null -w '%{speed_download}' "$big")")
done
direct_speed="$(printf '%s\n' "${direct_speeds[@]}" | median)"
guard_speed="$(printf '%s\n' "${guard_speeds[@]}" | median)"
awk -v d="$direct_speed" -v g="$guard_speed" 'BEGIN {
  printf "1 GB download, median of the rounds: direct %.0f MB/s, through the guard %.0f MB/s, ratio %.2f (goal >= 0.8)\n",
         d / 1e6, g / 1e6, g / d }'
