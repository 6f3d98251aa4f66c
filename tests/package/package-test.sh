#!/usr/bin/env bash
# The Debian package on this machine, as a family would use it: lintian, dpkg -i, the installed
# files, the systemd unit and quorin7 --help, quorin7-setup against the stand-in service on
# loopback (which starts the system service quorin7d here, where systemd does not run), then two
# filtered users who are not root (test users made here): each user's programs judged by the
# control program the service runs for that user alone (logged in as a different user of the
# demo account, so their verdicts differ), out of the user's reach (signals, tracing, its
# environment and memory, its folders and secrets), whatever the user sets in their environment
# or starts themselves; root unfiltered; a user exempted and filtered again. Then the uninstall
# through the install library's password dialog (answered with quorin7-uictl), which stops the
# service, and dpkg --purge; whatever the package leaves behind is listed and fails the test. The
# kernel rules beneath the programs: loaded by the service, kept when it restarts and when an
# uninstall is refused, gone after the uninstall (and after a purge without one). The whole test
# runs in a network namespace of its own, so that the rules touch no traffic of the machine's.
# Needs root; changes /etc, /run and /var/lib/quorin7 and adds users while it runs, and undoes all
# of it on any exit. Exit code 77 (skipped) when not run as root. A graphical login cannot run
# here: the autostart entry is validated and the session's programs run from login shells.
set -euo pipefail
if [ "$(id -u)" = 0 ] && [ -z "${Q7_PACKAGE_TEST_NETWORK:-}" ]; then
  Q7_PACKAGE_TEST_NETWORK=1 exec unshare --net -- bash "$0" "$@"
fi
cd "$(dirname "$0")/../.."
build="$(cd "${BUILD_DIR:-build}" && pwd)"
bin="$build/bin"
work="$(mktemp -d /tmp/quorin7-package-test.XXXXXX)"
chmod 755 "$work"
key='Software\Orbenix\WardlaneWin'
source scripts/auto-login.sh
pids=()
kids=()
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { local what="$1"; shift; if "$@"; then echo "ok: $what"; else fail "$what"; fi; }

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # The service started in the background, should the uninstall not have stopped it.
  if [ -r /run/quorin7/quorin7d.pid ]; then kill "$(cat /run/quorin7/quorin7d.pid)" 2>/dev/null || true; sleep 1; fi
  for kid in "${kids[@]}"; do
    pkill -KILL -u "$kid" 2>/dev/null || true
    kid_uid="$(id -u "$kid" 2>/dev/null)" && rm -rf "/tmp/quorin7-$kid_uid"
    userdel --remove --force "$kid" >/dev/null 2>&1 || true
  done
  dpkg --purge quorin7 >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

[ "$(id -u)" = 0 ] || { echo "package-test needs root (dpkg -i); skipped"; exit 77; }
# One package test at a time on a machine: the package and /etc are the machine's.
exec 9>/var/lock/quorin7-package-test.lock
flock 9
if dpkg -s quorin7 >/dev/null 2>&1; then echo "quorin7 is already installed; remove it first"; exit 1; fi
ip link set lo up
deb="$(ls "$build"/quorin7_*_amd64.deb)"
version="$(dpkg-deb -f "$deb" Version)"
unset QUORIN7_MACHINE

echo "== lintian $deb"
if lintian --fail-on error,warning --tag-display-limit 0 "$deb"; then echo "ok: lintian clean"; else fail "lintian"; fi

echo "== dpkg -i"
dpkg -i "$deb" >"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out"; fail "dpkg -i"; exit 1; }
for file in /usr/bin/quorin7 /usr/bin/quorin7-setup /usr/bin/quorin7-regtool /usr/bin/quorin7-wsccatalog \
  /usr/bin/quorin7-uictl /usr/lib/quorin7/quorin7.dll /usr/lib/quorin7/quorin7inst.dll \
  /usr/lib/quorin7/winorbenix.dll /usr/lib/quorin7/quorin7-web.so /usr/lib/quorin7/quorin7d \
  /usr/lib/quorin7/quorin7-guard /lib/systemd/system/quorin7.service /usr/share/applications/quorin7.desktop \
  /usr/share/icons/hicolor/scalable/apps/quorin7.svg /usr/share/man/man1/quorin7.1.gz \
  /usr/share/man/man1/quorin7-setup.1.gz /var/lib/quorin7; do
  [ -e "$file" ] || fail "installed: $file"
done
for standin in filter-service layer-client encipher-text setup; do
  ! dpkg -L quorin7 | grep -q "/$standin\$" || fail "the stand-in $standin is packaged"
done
check "quorin7 --help prints the usage" bash -c 'cd / && quorin7 --help | grep -q "^usage: quorin7"'
check "quorin7 --version is the package version $version" bash -c "cd / && [ \"\$(quorin7 --version)\" = 'quorin7 $version' ]"
check "quorin7d --help prints the usage" bash -c '/usr/lib/quorin7/quorin7d --help | grep -q "^usage: quorin7d"'
check "the browser engine's module finds every library it needs" bash -c '! ldd /usr/lib/quorin7/quorin7-web.so | grep -q "not found"'
check "quorin7 itself does not need the browser engine" bash -c '! readelf -d /usr/bin/quorin7 | grep -q webkit'
check "man quorin7 renders" bash -c 'man -l /usr/share/man/man1/quorin7.1.gz >/dev/null 2>&1'
if command -v systemd-analyze >/dev/null; then
  check "systemd-analyze verifies the unit" systemd-analyze verify /lib/systemd/system/quorin7.service
else
  echo "skipped: systemd-analyze verify (systemd-analyze is not installed)"
fi
check "the package made the service's user, its group and the exempt group" \
  bash -c 'getent passwd quorin7 >/dev/null && getent group quorin7 >/dev/null && getent group quorin7-exempt >/dev/null'
check "the control programs' state folder is the service's alone" \
  bash -c '[ "$(stat -c "%U:%G %a" /var/lib/quorin7/users)" = "quorin7:quorin7 700" ]'

echo "== quorin7-setup against the stand-in service"
"$bin/filter-service" --accounts outside/service/demo-accounts.json --listen 127.0.0.1:0 \
  >"$work/service.out" 2>"$work/service.log" &
pids+=($!)
for _ in $(seq 300); do grep -q '^listening on' "$work/service.out" 2>/dev/null && break; sleep 0.1; done
address="$(sed -n 's/^listening on //p' "$work/service.out")"
[ -n "$address" ] || { fail "filter-service did not start"; cat "$work/service.log"; exit 1; }
quorin7-setup install --group demofamily --service "$address" >"$work/install.out" 2>&1 || \
  { cat "$work/install.out"; fail "quorin7-setup install"; }
check "setup says it started the service itself, systemd not running here" \
  grep -q "started /usr/lib/quorin7/quorin7d in the background" "$work/install.out"
check "the service runs as root" bash -c '[ "$(stat -c %U /proc/$(cat /run/quorin7/quorin7d.pid))" = root ]'
check "the service's request socket is root's and open to all" \
  bash -c '[ "$(stat -c "%U %a" /run/quorin7/daemon.sock)" = "root 666" ]'
rules_loaded() { nft list table inet quorin7 >/dev/null 2>&1; }
check "the service loaded the kernel rules beneath the programs" rules_loaded
check "the guard runs as quorin7" bash -c '[ "$(ps -o user= -C quorin7-guard | head -n 1)" = quorin7 ]'
check "the service address is in the installed machine root" grep -q "^service.halvex.test $address\$" /var/lib/quorin7/hosts
check "the layer is in the catalog" bash -c 'quorin7-wsccatalog | grep -q ORBENIX'
for file in /etc/xdg/autostart/quorin7-session.desktop /etc/environment.d/60-quorin7.conf /etc/profile.d/quorin7.sh; do
  [ -e "$file" ] || fail "session start-up: $file"
done
[ ! -e /etc/xdg/autostart/quorin7.desktop ] || fail "quorin7 itself starts at login next to the service"
# Every user's control program logs in as the demo user kim by itself; blocked sites get the page,
# not the dialog.
set_auto_login quorin7-regtool "$bin/encipher-text" "$key" kim kim1
check "the machine's settings are readable by the service's group only" \
  bash -c '[ "$(stat -c "%U:%G %a" /var/lib/quorin7/registry.db)" = "root:quorin7 640" ]'

mkdir -p "$work/www/arcade"
echo "<html><body>arcade games</body></html>" >"$work/www/arcade/index.html"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/www" >"$work/www.out" 2>&1 &
pids+=($!)
for _ in $(seq 300); do grep -q 'port [0-9]' "$work/www.out" 2>/dev/null && break; sleep 0.1; done
port="$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$work/www.out" | head -n 1)"
curl_games="curl -sS --max-time 60 -H 'Host: games.example.test' --resolve games.example.test:$port:127.0.0.1 \
  http://games.example.test:$port/arcade/index.html"
# curl from a login shell: root's, or USER's when given; PREFIX goes before curl.
login_curl() {
  local user="${1:-}" prefix="${2:-}"
  if [ -n "$user" ]; then runuser -l "$user" -c "$prefix $curl_games" 2>&1 || true
  else bash -lc "$prefix $curl_games" 2>&1 || true; fi
}
expect_page() {
  local what="$1" wanted="$2" page="$3"
  if grep -q "$wanted" <<<"$page"; then echo "ok: $what"; else fail "$what: $page"; fi
}

echo "== two filtered users who are not root"
kid="q7kid$$"
sib="q7sib$$"
for user in "$kid" "$sib"; do useradd --create-home --shell /bin/bash "$user"; kids+=("$user"); done
kid_uid="$(id -u "$kid")"
sib_uid="$(id -u "$sib")"
as_kid() { runuser -u "$kid" -- "$@"; }
# Each control program keeps its own settings in its state folder: the sibling logs in as alex,
# whose mask lets games through, and the kid's control program holds the group password, as
# after a login that needed it (the uninstall copies it to the machine's settings).
for user_uid in "$kid_uid" "$sib_uid"; do
  install -d -o quorin7 -g quorin7 -m 0700 "/var/lib/quorin7/users/$user_uid"
done
QUORIN7_MACHINE="/var/lib/quorin7/users/$sib_uid" set_auto_login quorin7-regtool "$bin/encipher-text" "$key" alex alex1
QUORIN7_MACHINE="/var/lib/quorin7/users/$kid_uid" quorin7-regtool set "$key" GPW --sz "$("$bin/encipher-text" parents)"
chown -R quorin7:quorin7 /var/lib/quorin7/users
# What a systemd user session of the user gets from environment.d, by systemd's own generator.
generated="$(as_kid /usr/lib/systemd/user-environment-generators/30-systemd-environment-d-generator)"
check "the user's systemd session gets the layer preloaded" \
  grep -qx "LD_PRELOAD=/var/lib/quorin7/Windows/system/winorbenix.dll" <<<"$generated"
check "the autostart entry is a valid desktop entry" desktop-file-validate /etc/xdg/autostart/quorin7-session.desktop
autostart="$(sed -n 's/^Exec=//p' /etc/xdg/autostart/quorin7-session.desktop)"
check "the autostart entry starts the session program" [ "$autostart" = quorin7-session ]
check "the autostart command is found in the user's session" \
  bash -c "[ \"\$(runuser -l '$kid' -c 'command -v $autostart')\" = /usr/bin/quorin7-session ]"

# The first request of each user's session starts that user's control program.
expect_page "the kid's curl is judged by the kid's own control program (kim: games blocked)" \
  "This Site is Blocked" "$(login_curl "$kid")"
expect_page "the sibling's curl is judged by the sibling's own control program (alex: games allowed)" \
  "arcade games" "$(login_curl "$sib")"
instance="$(pgrep -u quorin7 -f -- "--session-of $kid_uid\$" | head -n 1)"
[ -n "$instance" ] || fail "no control program runs for the kid"
instance="${instance:-1}"
check "the kid's control program runs as quorin7, under the service" \
  bash -c "[ \"\$(ps -o user=,ppid= -p $instance | tr -s ' ')\" = \"quorin7 \$(cat /run/quorin7/quorin7d.pid)\" ]"
check "the sibling has a control program of their own" bash -c "pgrep -u quorin7 -f -- '--session-of $sib_uid\$' >/dev/null"
check "the session folders are the service's" bash -c "
  [ \"\$(stat -c '%U %a' /run/quorin7/$kid_uid)\" = 'root 755' ] &&
  [ \"\$(stat -c '%U %a' /run/quorin7/$kid_uid/control)\" = 'quorin7 755' ] &&
  [ \"\$(stat -c '%U:%G %a' /run/quorin7/$kid_uid/objects)\" = '$kid:quorin7 2770' ]"
check "the control program's values and data files are in its state folder" \
  test -s "/var/lib/quorin7/users/$kid_uid/data/kim.hsh" -a -s "/var/lib/quorin7/users/$kid_uid/registry.db"

check "the kid's session program connects to the kid's control program" bash -c "
  runuser -u '$kid' -- env QUORIN7_TRACE=1 timeout 8 xvfb-run -a quorin7-session 2>&1 |
    grep -q 'connected to the control program'"

echo "== out of the kid's reach"
check "the kid cannot signal the control program" bash -c "! runuser -u '$kid' -- kill -0 $instance 2>/dev/null"
check "the kid cannot trace it (ptrace attach)" runuser -u "$kid" -- /usr/bin/python3 -c "
import ctypes, sys
libc = ctypes.CDLL(None, use_errno=True)
sys.exit(0 if libc.ptrace(16, $instance, None, None) == -1 else 1)"
if command -v gdb >/dev/null; then
  check "the kid cannot attach gdb to it" \
    bash -c "runuser -u '$kid' -- gdb -batch -nx -p $instance 2>&1 | grep -q 'Operation not permitted'"
fi
for file in environ mem; do
  check "the kid cannot read its /proc/PID/$file" bash -c "! runuser -u '$kid' -- head -c 1 /proc/$instance/$file >/dev/null 2>&1"
done
check "the control program is not dumpable" bash -c "[ \"\$(stat -c %U /proc/$instance/environ)\" = root ]"
check "the kid cannot write the session's control folder" \
  bash -c "! runuser -u '$kid' -- touch /run/quorin7/$kid_uid/control/planted 2>/dev/null"
check "the kid cannot read the machine's settings" bash -c "! runuser -u '$kid' -- quorin7-regtool get '$key' GROUP >/dev/null 2>&1"
check "the kid cannot read the group password or the saved password" \
  bash -c "! runuser -u '$kid' -- cat /var/lib/quorin7/registry.db /var/lib/quorin7/users/$kid_uid/registry.db >/dev/null 2>&1"
check "the kid cannot list the control programs' state" bash -c "! runuser -u '$kid' -- ls /var/lib/quorin7/users >/dev/null 2>&1"
# A program of the sibling's cannot reach the kid's control program, even by its socket's path.
kid_socket="$(ls /run/quorin7/$kid_uid/control/windows/*.sock | head -n 1)"
check "the kid's control program turns away the sibling's programs" runuser -u "$sib" -- /usr/bin/python3 -c "
import socket, struct, sys
s = socket.socket(socket.AF_UNIX); s.settimeout(10); s.connect('$kid_socket')
try:
    # A send of the verdict query: the endpoint answers 8 bytes to a peer it serves.
    s.sendall(struct.pack('<IIQQqQII', 1, 0x8011, 0, 0, 0, 0, 0, 0))
    sys.exit(0 if s.recv(8) == b'' else 1)
except (ConnectionResetError, BrokenPipeError):
    sys.exit(0)"

echo "== what the kid can set or start changes nothing"
mkdir -p "$work/kid-root" && chown "$kid" "$work/kid-root"
# A root of the kid's own, with a control program of the kid's that refuses everything.
runuser -l "$kid" -c "QUORIN7_MACHINE='$work/kid-root' quorin7-setup install --group mine --service 127.0.0.1:9 \
  --sysconf '$work/kid-root/etc' >/dev/null 2>&1; QUORIN7_MACHINE='$work/kid-root' QUORIN7_UI=headless \
  exec quorin7 -nopreferences" >"$work/kid-quorin7.log" 2>&1 &
pids+=($!)
check "the kid's own quorin7 with a proxy that goes nowhere hands over to the service's and ends" \
  timeout 30 runuser -l "$kid" -c "http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 quorin7"
expect_page "with the kid's own root and control program running, the kid's curl is still blocked" \
  "This Site is Blocked" "$(login_curl "$kid" "QUORIN7_MACHINE='$work/kid-root'")"
expect_page "QUORIN7_MACHINE=/tmp/x does not switch the layer off" \
  "This Site is Blocked" "$(login_curl "$kid" "QUORIN7_MACHINE=/tmp/x")"
expect_page "XDG and HOME of the kid's choosing do not either" \
  "This Site is Blocked" "$(login_curl "$kid" "XDG_RUNTIME_DIR=/tmp HOME=/tmp XDG_STATE_HOME=/tmp")"
# The process's lock file where a runtime folder of the kid's would hold it, then curl in its place.
cat >"$work/lock-trick.sh" <<EOF
mkdir -p /tmp/quorin7-$kid_uid/windows $work/kid-root/run/windows
touch /tmp/quorin7-$kid_uid/windows/\$\$.lock $work/kid-root/run/windows/\$\$.lock
exec $curl_games
EOF
expect_page "a lock file for the process in the kid's folders does not make it one of the system's own" \
  "This Site is Blocked" "$(runuser -l "$kid" -c "bash $work/lock-trick.sh" 2>&1 || true)"
expect_page "the sibling's verdict is unchanged" "arcade games" "$(login_curl "$sib")"
check "the kid's control program is the one it was" bash -c "[ \"\$(pgrep -u quorin7 -f -- '--session-of $kid_uid\$')\" = $instance ]"

echo "== root, and a user exempted"
expect_page "root is not filtered" "arcade games" "$(login_curl)"
quorin7-setup exempt "$kid" >/dev/null || fail "quorin7-setup exempt"
check "an exempted user's control program stops" \
  bash -c "for _ in \$(seq 100); do pgrep -u quorin7 -f -- '--session-of $kid_uid\$' >/dev/null || exit 0; sleep 0.1; done; exit 1"
expect_page "an exempted user is not filtered" "arcade games" "$(login_curl "$kid")"
quorin7-setup filter "$kid" >/dev/null || fail "quorin7-setup filter"
expect_page "filtered again, the user gets a control program again" "This Site is Blocked" "$(login_curl "$kid")"

echo "== the rules outlive the service"
daemon_pid="$(cat /run/quorin7/quorin7d.pid)"
kill -TERM "$daemon_pid"
for _ in $(seq 100); do kill -0 "$daemon_pid" 2>/dev/null || break; sleep 0.1; done
check "the service has stopped" bash -c "! kill -0 $daemon_pid 2>/dev/null"
check "the rules stay while it is down" rules_loaded
# Started again as quorin7-setup starts it where systemd does not run.
setsid /usr/lib/quorin7/quorin7d </dev/null >>/var/log/quorin7d.log 2>&1 &
for _ in $(seq 100); do [ -S /run/quorin7/daemon.sock ] && pgrep -x quorin7-guard >/dev/null && break; sleep 0.1; done
check "the service is back, and the rules with it" bash -c 'pgrep -x quorin7-guard >/dev/null && nft list table inet quorin7 >/dev/null'

echo "== an uninstall refused in the password dialog"
QUORIN7_UI_AUTOMATION=1 quorin7-setup uninstall >"$work/refused.out" 2>&1 &
uninstall=$!
quorin7-uictl wait --template 1000 --timeout 30000 >/dev/null || fail "the password dialog did not appear"
quorin7-uictl click '#1000' 2 >/dev/null || fail "Cancel in the password dialog"
code=0; wait "$uninstall" || code=$?
check "the refused uninstall ends with 1" [ "$code" = 1 ]
check "the rules stay after a refused uninstall" rules_loaded

echo "== quorin7-setup uninstall through the password dialog"
QUORIN7_UI_AUTOMATION=1 quorin7-setup uninstall >"$work/uninstall.out" 2>&1 &
uninstall=$!
quorin7-uictl wait --template 1000 --timeout 30000 >/dev/null || fail "the password dialog did not appear"
quorin7-uictl type '#1000' 1006 parents >/dev/null || fail "typing the password"
quorin7-uictl click '#1000' 1 >/dev/null || fail "OK in the password dialog"
quorin7-uictl wait --template 1001 --timeout 30000 >/dev/null || fail "the account dialog did not appear"
quorin7-uictl key '#1001' enter >/dev/null || fail "closing the account dialog"
code=0; wait "$uninstall" || code=$?
[ "$code" = 0 ] || { fail "quorin7-setup uninstall ended with $code"; cat "$work/uninstall.out"; }
check "the layer is out of the catalog" bash -c '! quorin7-wsccatalog | grep -q ORBENIX'
# Zombies do not count: where the init process reaps nothing (a container) the service stays one.
if ! ps -C quorin7d -o stat= | grep -qv Z && ! ps -u quorin7 -o stat= | grep -qv Z && [ ! -e /run/quorin7/daemon.sock ]; then
  echo "ok: the service and its control programs have stopped"
else
  fail "the service or its control programs still run:"; ps -eo pid,user,args | grep -e '[q]uorin7'; cat "$work/uninstall.out"
fi
for file in /var/lib/quorin7/Windows/system/winorbenix.dll /etc/xdg/autostart/quorin7-session.desktop \
  /etc/environment.d/60-quorin7.conf /etc/profile.d/quorin7.sh "/run/quorin7/$kid_uid"; do
  [ ! -e "$file" ] || fail "left after the uninstall: $file"
done
check "the rules are gone after the uninstall" bash -c '! nft list table inet quorin7 >/dev/null 2>&1'
check "login shells no longer preload the layer" bash -c '[ -z "$(bash -lc "echo \${LD_PRELOAD:-}")" ]'
expect_page "after the uninstall the kid's curl reaches the site" "arcade games" "$(login_curl "$kid")"

echo "== dpkg --purge"
for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
dpkg --purge quorin7 >"$work/purge.out" 2>&1 || { cat "$work/purge.out"; fail "dpkg --purge"; }
remains="$(ls -d /usr/lib/quorin7 /var/lib/quorin7 /run/quorin7 /var/log/quorin7d.log /usr/bin/quorin7* \
  /lib/systemd/system/quorin7.service /etc/xdg/autostart/quorin7*.desktop /etc/environment.d/60-quorin7.conf \
  /etc/profile.d/quorin7.sh /usr/share/doc/quorin7 2>/dev/null || true)"
for name in quorin7 quorin7-exempt; do getent group "$name" >/dev/null && remains+=" group:$name"; done
getent passwd quorin7 >/dev/null && remains+=" user:quorin7"
if [ -z "$remains" ]; then echo "ok: nothing remains after the purge"; else fail "left after the purge:"; echo "$remains"; fi

echo "== a purge without an uninstall"
dpkg -i "$deb" >"$work/dpkg2.out" 2>&1 || { cat "$work/dpkg2.out"; fail "dpkg -i again"; }
setsid /usr/lib/quorin7/quorin7d </dev/null >>"$work/quorin7d.log" 2>&1 &
for _ in $(seq 100); do rules_loaded && break; sleep 0.1; done
check "installed again, the service loaded the rules" rules_loaded
dpkg --purge quorin7 >"$work/purge2.out" 2>&1 || { cat "$work/purge2.out"; fail "dpkg --purge again"; }
check "the rules are gone after the purge" bash -c '! nft list table inet quorin7 >/dev/null 2>&1'
[ ! -r /run/quorin7/quorin7d.pid ] || fail "the service runs after the purge"

[ "$failures" = 0 ] && echo "package test passed" || { echo "package test: $failures failure(s)"; exit 1; }
