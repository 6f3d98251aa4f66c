#!/usr/bin/env bash
# Runs every benchmark in the build; each reports its subject beside a baseline measured in the
# same run, so compare ratios, not absolute times.
set -euo pipefail
build="${BUILD_DIR:-build}"
shopt -s nullglob
benches=("$build"/bench/bench_*)
((${#benches[@]})) || { echo "no benchmarks built in $build/bench"; exit 0; }
for b in "${benches[@]}"; do
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
echo "== e2e_bench (accept to verdict through the real programs)"; BUILD_DIR="$build" "$(dirname "$0")/../bench/run-e2e.sh"
echo "== the layer beside Privoxy (fresh-connection GETs on loopback)"; BUILD_DIR="$build" "$(dirname "$0")/../bench/run-proxy-compare.sh"
echo "== the guard beneath the programs beside direct GETs and Privoxy (needs root)"; BUILD_DIR="$build" "$(dirname "$0")/../bench/guard-compare.sh"
