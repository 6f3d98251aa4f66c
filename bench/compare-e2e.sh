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
source "$here/bench/earlier-revision.sh"
checkout_earlier "$revision"
cp "$here/bench/e2e_bench.cpp" "$before/bench/e2e_bench.cpp"
build_earlier e2e_bench quorin7 quorin7_resources filter-service
for round in 1 2; do
  "$here/bench/run-e2e.sh" "$before/build/bench/e2e_bench" "before ($revision), round $round"
  "$here/bench/run-e2e.sh" "$build/bench/e2e_bench" "after, round $round"
done
