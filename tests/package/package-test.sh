#!/usr/bin/env bash
# The Debian package on this machine, as a family would use it: lintian, dpkg -i, the installed
# files and quorin7 --help, quorin7-setup against the stand-in service on loopback, curl from a
# login shell getting the blocked page for a blocked site, then the same for a filtered user who
# is not root (a test user made here): the session start-up as that user's session reads it, the
# user's own control program, curl from the user's login shell blocked, the machine's settings and
# catalog out of the user's reach, root's session unaffected. Then the uninstall through the
# install library's password dialog (answered with quorin7-uictl) and dpkg --purge; whatever the
# package leaves behind is listed and fails the test. Needs root; changes /etc and
# /var/lib/quorin7 and adds a user while it runs, and undoes all of it on any exit. Exit code 77
# (skipped) when not run as root. A graphical login cannot run here: the autostart entry is
# validated and its command run from the user's login shell instead.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="$(cd "${BUILD_DIR:-build}" && pwd)"
bin="$build/bin"
work="$(mktemp -d /tmp/quorin7-package-test.XXXXXX)"
key='Software\Orbenix\WardlaneWin'
source scripts/auto-login.sh
pids=()
kid=""
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { local what="$1"; shift; if "$@"; then echo "ok: $what"; else fail "$what"; fi; }

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$kid" ]; then
    kid_uid="$(id -u "$kid" 2>/dev/null)" && rm -rf "/tmp/quorin7-$kid_uid"
    userdel --remove --force "$kid" >/dev/null 2>&1 || true
  fi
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
deb="$(ls "$build"/quorin7_*_amd64.deb)"
version="$(dpkg-deb -f "$deb" Version)"
unset QUORIN7_MACHINE

echo "== lintian $deb"
if lintian --fail-on error,warning --tag-display-limit 0 "$deb"; then echo "ok: lintian clean"; else fail "lintian"; fi

echo "== dpkg -i"
dpkg -i "$deb" >"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out"; fail "dpkg -i"; exit 1; }
for file in /usr/bin/quorin7 /usr/bin/quorin7-setup /usr/bin/quorin7-regtool /usr/bin/quorin7-wsccatalog \
  /usr/bin/quorin7-uictl /usr/lib/quorin7/quorin7.dll /usr/lib/quorin7/quorin7inst.dll \
  /usr/lib/quorin7/winorbenix.dll /usr/lib/quorin7/quorin7-web.so /usr/share/applications/quorin7.desktop \
  /usr/share/icons/hicolor/scalable/apps/quorin7.svg /usr/share/man/man1/quorin7.1.gz \
  /usr/share/man/man1/quorin7-setup.1.gz /var/lib/quorin7; do
  [ -e "$file" ] || fail "installed: $file"
done
for standin in filter-service layer-client encipher-text setup; do
  ! dpkg -L quorin7 | grep -q "/$standin\$" || fail "the stand-in $standin is packaged"
done
check "quorin7 --help prints the usage" bash -c 'cd / && quorin7 --help | grep -q "^usage: quorin7"'
check "quorin7 --version is the package version $version" bash -c "cd / && [ \"\$(quorin7 --version)\" = 'quorin7 $version' ]"
check "the browser engine's module finds every library it needs" bash -c '! ldd /usr/lib/quorin7/quorin7-web.so | grep -q "not found"'
check "quorin7 itself does not need the browser engine" bash -c '! readelf -d /usr/bin/quorin7 | grep -q webkit'
check "man quorin7 renders" bash -c 'man -l /usr/share/man/man1/quorin7.1.gz >/dev/null 2>&1'

echo "== quorin7-setup against the stand-in service"
"$bin/filter-service" --accounts outside/service/demo-accounts.json --listen 127.0.0.1:0 \
  >"$work/service.out" 2>"$work/service.log" &
pids+=($!)
for _ in $(seq 300); do grep -q '^listening on' "$work/service.out" 2>/dev/null && break; sleep 0.1; done
address="$(sed -n 's/^listening on //p' "$work/service.out")"
[ -n "$address" ] || { fail "filter-service did not start"; cat "$work/service.log"; exit 1; }
quorin7-setup install --group demofamily --service "$address" || fail "quorin7-setup install"
check "the service address is in the installed machine root" grep -q "^service.halvex.test $address\$" /var/lib/quorin7/hosts
check "the layer is in the catalog" bash -c 'quorin7-wsccatalog | grep -q ORBENIX'
for file in /etc/xdg/autostart/quorin7.desktop /etc/environment.d/60-quorin7.conf /etc/profile.d/quorin7.sh; do
  [ -e "$file" ] || fail "session start-up: $file"
done
# The demo user logs in automatically; blocked sites get the page, not the dialog.
set_auto_login quorin7-regtool "$bin/encipher-text" "$key" kim kim1
quorin7-regtool set "$key" GPW --sz "$("$bin/encipher-text" parents)"

# The control program as the session starts it: from a login shell (so with the layer preloaded).
# Its own hive is a fresh one: root's real one may hold values of earlier runs (AUTO off, say),
# which come before the machine's values set above.
XDG_STATE_HOME="$work/state" bash -lc 'exec quorin7 --verbose' 2>"$work/quorin7.log" &
pids+=($!)
for _ in $(seq 300); do grep -q 'started:' "$work/quorin7.log" 2>/dev/null && break; sleep 0.1; done
grep -q 'started:' "$work/quorin7.log" || { fail "quorin7 did not start"; cat "$work/quorin7.log"; }

mkdir -p "$work/www/arcade"
echo "<html><body>arcade games</body></html>" >"$work/www/arcade/index.html"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/www" >"$work/www.out" 2>&1 &
pids+=($!)
for _ in $(seq 300); do grep -q 'port [0-9]' "$work/www.out" 2>/dev/null && break; sleep 0.1; done
port="$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$work/www.out" | head -n 1)"
# curl from a login shell: root's, or USER's when given.
login_curl() {
  local command="curl -sS --max-time 60 -H 'Host: games.example.test' --resolve games.example.test:$port:127.0.0.1 \
    http://games.example.test:$port/arcade/index.html"
  if [ $# -gt 0 ]; then runuser -l "$1" -c "$command" 2>&1 || true; else bash -lc "$command" 2>&1 || true; fi
}
page="$(login_curl)"
if grep -q "This Site is Blocked" <<<"$page"; then echo "ok: curl from a login shell gets the blocked page"
else fail "curl from a login shell was not blocked: $page"; fi

echo "== a filtered user who is not root"
kid="q7kid$$"
useradd --create-home --shell /bin/bash "$kid"
kid_home="$(getent passwd "$kid" | cut -d: -f6)"
as_kid() { runuser -u "$kid" -- "$@"; }
# What a systemd user session of the user gets from environment.d, by systemd's own generator.
generated="$(as_kid /usr/lib/systemd/user-environment-generators/30-systemd-environment-d-generator)"
check "the user's systemd session gets the layer preloaded" \
  grep -qx "LD_PRELOAD=/var/lib/quorin7/Windows/system/winorbenix.dll" <<<"$generated"
check "the user's systemd session gets the installed machine root" grep -qx "QUORIN7_MACHINE=/var/lib/quorin7" <<<"$generated"
check "the autostart entry is a valid desktop entry" desktop-file-validate /etc/xdg/autostart/quorin7.desktop
autostart="$(sed -n 's/^Exec=//p' /etc/xdg/autostart/quorin7.desktop)"
check "the autostart command is found in the user's session" \
  bash -c "[ \"\$(runuser -l '$kid' -c 'command -v ${autostart%% *}')\" = /usr/bin/quorin7 ]"
# The control program of the user's session, started by the autostart entry's command from the
# user's login shell. The demo user's automatic login comes from the machine's settings, the
# user's own values being empty.
runuser -l "$kid" -c "exec $autostart --verbose" 2>"$work/kid-quorin7.log" &
pids+=($!)
for _ in $(seq 300); do grep -q 'started:' "$work/kid-quorin7.log" 2>/dev/null && break; sleep 0.1; done
grep -q 'started:' "$work/kid-quorin7.log" || { fail "the user's quorin7 did not start"; cat "$work/kid-quorin7.log"; }
page="$(login_curl "$kid")"
if grep -q "This Site is Blocked" <<<"$page"; then echo "ok: curl from the user's login shell gets the blocked page"
else fail "curl from the user's login shell was not blocked: $page"; cat "$work/kid-quorin7.log"; fi
check "a second quorin7 in the user's session hands over to the first and ends" timeout 30 runuser -l "$kid" -c "$autostart"
kid_run="/tmp/quorin7-$(id -u "$kid")"
check "the user's session has its own private runtime folder" \
  bash -c "[ \"\$(stat -c '%U %a' '$kid_run')\" = '$kid 700' ] && [ -d '$kid_run/windows' ]"
check "the user's data files and own settings are in the user's state folder" \
  as_kid test -s "$kid_home/.local/state/quorin7/data/kim.hsh" -a -s "$kid_home/.local/state/quorin7/registry.db"
# Out of the user's reach: the machine's settings, the catalog entry, the placed layer.
check "the user cannot switch the layer to pass everything" \
  bash -c "! runuser -u '$kid' -- quorin7-regtool set '$key' LAYER_FAIL_OPEN --dword 1 2>/dev/null"
check "the layer still fails closed" bash -c "! quorin7-regtool get '$key' LAYER_FAIL_OPEN >/dev/null 2>&1"
check "the user cannot change the group" bash -c "! runuser -u '$kid' -- quorin7-regtool set '$key' GROUP --sz other 2>/dev/null"
check "the group is unchanged" bash -c "[ \"\$(quorin7-regtool get '$key' GROUP)\" = demofamily ]"
check "the user cannot remove the catalog entry" as_kid python3 -c "
import sqlite3, sys
try:
    db = sqlite3.connect('/var/lib/quorin7/winsock.db'); db.execute('DELETE FROM entries'); db.commit()
except sqlite3.OperationalError as error:
    sys.exit(0 if 'readonly' in str(error) else 1)
sys.exit(1)"
for file in /var/lib/quorin7/winsock.db /var/lib/quorin7/registry.db /var/lib/quorin7/Windows/system/winorbenix.dll; do
  check "the user cannot delete $file" bash -c "! runuser -u '$kid' -- rm -f '$file' 2>/dev/null && [ -e '$file' ]"
done
check "the layer is still in the catalog" bash -c 'quorin7-wsccatalog | grep -q ORBENIX'
page="$(login_curl)"
if grep -q "This Site is Blocked" <<<"$page"; then echo "ok: root's session is still filtered by its own control program"
else fail "root's session after the user's: $page"; fi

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
for file in /var/lib/quorin7/Windows/system/winorbenix.dll /etc/xdg/autostart/quorin7.desktop \
  /etc/environment.d/60-quorin7.conf /etc/profile.d/quorin7.sh; do
  [ ! -e "$file" ] || fail "left after the uninstall: $file"
done
check "login shells no longer preload the layer" bash -c '[ -z "$(bash -lc "echo \${LD_PRELOAD:-}")" ]'
page="$(login_curl)"
if grep -q "arcade games" <<<"$page"; then echo "ok: after the uninstall curl reaches the site"
else fail "after the uninstall curl did not reach the site: $page"; fi

echo "== dpkg --purge"
for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
dpkg --purge quorin7 >"$work/purge.out" 2>&1 || { cat "$work/purge.out"; fail "dpkg --purge"; }
remains="$(ls -d /usr/lib/quorin7 /var/lib/quorin7 /usr/bin/quorin7* /etc/xdg/autostart/quorin7.desktop \
  /etc/environment.d/60-quorin7.conf /etc/profile.d/quorin7.sh /usr/share/doc/quorin7 2>/dev/null || true)"
if [ -z "$remains" ]; then echo "ok: nothing remains after the purge"; else fail "left after the purge:"; echo "$remains"; fi

[ "$failures" = 0 ] && echo "package test passed" || { echo "package test: $failures failure(s)"; exit 1; }
