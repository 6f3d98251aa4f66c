#!/usr/bin/env bash
# What the system service costs. One user, two control programs judging the same requests: the one
# the service runs for the user on the installed machine, and a per-session one the user starts
# on a private root (as every session ran its own before the service). layer-client, as that user,
# makes the exchange the layer makes at a connect (record form) COUNT times against each, in
# alternating rounds; the figure is the median over the rounds of each round's p50, and the ratio
# service / per-session. Then the resident memory (RSS and PSS, kB) of the service, of its
# instance and of the per-session control program.
# Installs the package on this machine (make package first) and purges it afterwards, like the
# package test and under the same lock: root only, never beside an installed package.
#   bench/service-latency.sh      (BUILD_DIR, ROUNDS=7, COUNT=2000)
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(cd "${BUILD_DIR:-build}" && pwd)"
bin="$build/bin"
rounds="${ROUNDS:-7}"
count="${COUNT:-2000}"
key='Software\Orbenix\WardlaneWin'
source scripts/auto-login.sh
[ "$(id -u)" = 0 ] || { echo "service-latency needs root (dpkg -i, a test user); skipped"; exit 0; }
exec 9>/var/lock/quorin7-package-test.lock
flock 9
if dpkg -s quorin7 >/dev/null 2>&1; then echo "quorin7 is already installed; remove it first"; exit 1; fi
work="$(mktemp -d /tmp/quorin7-service-latency.XXXXXX)"
chmod 755 "$work"
bench_user="q7bench$$"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  pkill -KILL -u "$bench_user" 2>/dev/null || true
  [ -r /run/quorin7/quorin7d.pid ] && kill "$(cat /run/quorin7/quorin7d.pid)" 2>/dev/null && sleep 1
  userdel --remove --force "$bench_user" >/dev/null 2>&1 || true
  dpkg --purge quorin7 >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
unset QUORIN7_MACHINE

dpkg -i "$build"/quorin7_*_amd64.deb >/dev/null
"$bin/filter-service" --accounts outside/service/demo-accounts.json --listen 127.0.0.1:0 >"$work/service.out" 2>/dev/null &
pids+=($!)
for _ in $(seq 300); do grep -q '^listening on' "$work/service.out" 2>/dev/null && break; sleep 0.1; done
address="$(sed -n 's/^listening on //p' "$work/service.out")"
quorin7-setup install --group demofamily --service "$address" >/dev/null
set_auto_login quorin7-regtool "$bin/encipher-text" "$key" kim kim1 >/dev/null
useradd --no-create-home --shell /bin/sh "$bench_user"
uid="$(id -u "$bench_user")"

# The per-session control program: the user's own, on a private root set up the same way.
private="$work/private"
install -d -o "$bench_user" -m 0700 "$private"
as_user() { runuser -u "$bench_user" -- env QUORIN7_MACHINE="$private" "$@"; }
user_regtool() { as_user "$bin/regtool" "$@"; }
as_user /usr/bin/quorin7-setup install --group demofamily --service "$address" --sysconf "$private/etc" >/dev/null
set_auto_login user_regtool "$bin/encipher-text" "$key" kim kim1 >/dev/null
as_user QUORIN7_UI=headless /usr/bin/quorin7 -nopreferences 2>/dev/null &
pids+=($!)

# One round: the p50 in ms of COUNT exchanges, each with a verdict (else nothing); $1 is the
# private root, or nothing for the service's control program.
p50() {
  runuser -u "$bench_user" -- env ${1:+QUORIN7_MACHINE=$1} "$bin/layer-client" --connect 127.0.0.1:9 \
    --program /usr/bin/curl --count "$count" 2>/dev/null | tr '\n' ' ' |
    sed -n 's/.* failed 0 latency ms p50 \([0-9.]*\).*/\1/p' || true
}
# The user's quorin7 on the installed machine asks the service, which starts the user's control
# program (as the layer's first miss would).
runuser -u "$bench_user" -- /usr/bin/quorin7 -nopreferences >/dev/null
# Both warm: each has logged in and answers.
for root in "" "$private"; do
  for _ in $(seq 100); do [ -n "$(p50 "$root" 2>/dev/null)" ] && break; sleep 0.2; done
done
service_rounds=() session_rounds=()
for _ in $(seq "$rounds"); do
  session_rounds+=("$(p50 "$private")")
  service_rounds+=("$(p50 "")")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
session="$(median "${session_rounds[@]}")"
service="$(median "${service_rounds[@]}")"
echo "layered connect to its verdict (record form, warm), p50 of $count, median of $rounds rounds:"
awk -v a="$session" -v b="$service" 'BEGIN {
  printf "  per-session control program      %7.1f us\n", a * 1000
  printf "  control program of the service   %7.1f us   ratio %.2f\n", b * 1000, b / a }'

memory() {  # RSS and PSS in kB of a process
  awk '/^Rss:/ { r = $2 } /^Pss:/ { p = $2 } END { printf "%7d %7d", r, p }' "/proc/$1/smaps_rollup"
}
instance="$(pgrep -u quorin7 -f -- "--session-of $uid\$" | head -n 1)"
own="$(pgrep -u "$bench_user" -x quorin7 | head -n 1)"
echo "memory (kB)                          RSS     PSS"
echo "  the service quorin7d           $(memory "$(cat /run/quorin7/quorin7d.pid)")"
echo "  its instance for the user      $(memory "$instance")"
echo "  the per-session control program $(memory "$own")"
