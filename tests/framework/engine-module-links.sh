#!/usr/bin/env bash
# The browser engine's module and a program that loads it (gtk_web_engine.h):
#   engine-module-links.sh PROGRAM MODULE
# - the program does not need the engine's library (it maps the engine only on its first page);
# - the module defines nothing the program defines: one copy of the framework and its singletons
#   (a second static copy would keep its own factories, queues and resources, unseen by the program);
# - every framework or platform function the module calls is exported by the program, so loading
#   the module cannot fail on a missing symbol.
set -u
program="$1" module="$2"
export LC_ALL=C
status=0
fail() { echo "FAIL: $*"; status=1; }

readelf -d "$program" | grep -q 'NEEDED.*libwebkit2gtk' && fail "$program needs the browser engine's library"

# Strong definitions (code, data, read-only data, bss); the linker's own markers are in every object.
strong() { nm -D --defined-only "$1" | awk '$2 ~ /^[TDBR]$/ && $3 !~ /^(_edata|_end|__bss_start)$/ { print $3 }' | sort -u; }
both="$(comm -12 <(strong "$program") <(strong "$module"))"
[[ -z "$both" ]] || fail "defined in both the program and the module:"$'\n'"$(c++filt <<<"$both")"

ours="$(nm -D --undefined-only "$module" | awk '{ print $2 }' | grep -E '^_Z.*(9framework|8platform)' | sort -u)"
exported="$(nm -D --defined-only "$program" | awk '{ print $3 }' | sort -u)"
missing="$(comm -23 <(echo "$ours") <(echo "$exported") | sed '/^$/d')"
[[ -z "$missing" ]] || fail "the module needs what the program does not export:"$'\n'"$(c++filt <<<"$missing")"
[[ -n "$ours" ]] || fail "the module calls nothing of the program's framework: is it built alone?"

exit "$status"
