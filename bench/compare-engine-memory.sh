#!/usr/bin/env bash
# Engine memory (bench/engine-memory.sh) of an earlier revision (default: main) and of this tree,
# measured in one run, the two taking turns: the earlier revision is checked out in a temporary
# worktree, built (the compiler cache makes that quick), and each round runs both. Prints the total
# of the program and its engine processes at each stage, and quorin7's own figure.
#   bench/compare-engine-memory.sh [REVISION]   (ROUNDS=N, default 2)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
revision="${1:-main}"
source "$here/bench/earlier-revision.sh"
checkout_earlier "$revision"
build_earlier quorin7 quorin7_resources filter-service uictl regtool encipher-text

# One line per stage: the total, and quorin7 alone (RSS / PSS in MB).
summary() {
  awk -v label="$1" '
    /^-- / { stage = substr($0, 4); sub(/ \(.*/, "", stage) }
    /^   quorin7 +[0-9]/ { own = $2 " / " $3 }
    /^   all +[0-9]/ { printf "%-8s %-36s all %7s / %-7s quorin7 %s\n", label, stage, $2, $3, own }'
}
for round in $(seq "${ROUNDS:-2}"); do
  echo "== round $round"
  ROUNDS=1 "$here/bench/engine-memory.sh" "$before/build/bin" | summary before
  ROUNDS=1 "$here/bench/engine-memory.sh" "$build/bin" | summary after
done
