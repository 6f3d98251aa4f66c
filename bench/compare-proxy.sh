#!/usr/bin/env bash
# The layer beside Privoxy for an earlier revision (default: main) and this tree in one run: the
# earlier revision is checked out in a temporary worktree and its layer and control program built
# (the compiler cache makes that quick); bench/run-proxy-compare.sh then measures both in the same
# interleaved rounds, each on a machine root of its own.
#   bench/compare-proxy.sh [REVISION]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
revision="${1:-main}"
before="$(mktemp -d /tmp/q7-before-XXXXXX)"
cleanup() { git -C "$here" worktree remove --force "$before" >/dev/null 2>&1 || rm -rf "$before"; }
trap cleanup EXIT
git -C "$here" worktree add --detach "$before" "$revision" >/dev/null 2>&1
cmake -S "$before" -B "$before/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$before/build" --target winorbenix quorin7 quorin7_resources layer-client regtool encipher-text >/dev/null
"$here/bench/run-proxy-compare.sh" "$before/build"
