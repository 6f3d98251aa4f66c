#!/usr/bin/env bash
# The layer exchange of an earlier revision (default: main) and of this tree, measured in one run:
# the earlier revision is checked out in a temporary worktree with this tree's e2e benchmark, built
# (the compiler cache makes that quick), and the two benchmarks run in turn, each beside its own
# raw baseline. Compare the p50/baseline columns.
#   bench/compare-e2e.sh [REVISION]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
revision="${1:-main}"
before="$(mktemp -d /tmp/q7-before-XXXXXX)"
cleanup() { git -C "$here" worktree remove --force "$before" >/dev/null 2>&1 || rm -rf "$before"; }
trap cleanup EXIT
git -C "$here" worktree add --detach "$before" "$revision" >/dev/null 2>&1
cp "$here/bench/e2e_bench.cpp" "$before/bench/e2e_bench.cpp"
cmake -S "$before" -B "$before/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$before/build" --target e2e_bench quorin7 quorin7_resources filter-service >/dev/null
for round in 1 2; do
  "$here/bench/run-e2e.sh" "$before/build/bench/e2e_bench" "before ($revision), round $round"
  "$here/bench/run-e2e.sh" "$build/bench/e2e_bench" "after, round $round"
done
