#!/usr/bin/env bash
# The layer beside Privoxy for an earlier revision (default: main) and this tree in one run: the
# earlier revision is checked out in a temporary worktree and its layer and control program built
# (the compiler cache makes that quick); bench/run-proxy-compare.sh then measures both in the same
# interleaved rounds, each on a machine root of its own.
#   bench/compare-proxy.sh [REVISION]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
revision="${1:-main}"
source "$here/bench/earlier-revision.sh"
checkout_earlier "$revision"
build_earlier winorbenix quorin7 quorin7_resources layer-client regtool encipher-text
"$here/bench/run-proxy-compare.sh" "$before/build"
