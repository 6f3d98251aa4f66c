#!/usr/bin/env bash
# One layer exchange through the real programs (bench/e2e_bench.cpp) beside the raw parts it cannot
# do without, all measured in one run, printed as a table: p50 against the sum of the raw parts, and
# against the two socket round trips alone (an exchange's two sends). Absolute times depend on the
# machine and its load; compare the ratios.
#   bench/run-e2e.sh [E2E_BENCH] [LABEL]   (default: $BUILD_DIR/bench/e2e_bench)
set -euo pipefail
build="${BUILD_DIR:-build}"
bench="${1:-$build/bench/e2e_bench}"
label="${2:-}"
[[ -x "$bench" ]] || { echo "e2e_bench is not built: $bench"; exit 0; }
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
# The machine is shared: each figure is the median of several repetitions.
"$bench" --benchmark_min_time="${MIN_TIME:-0.3}" --benchmark_repetitions="${REPETITIONS:-3}" \
  --benchmark_report_aggregates_only=true --benchmark_out="$out" --benchmark_out_format=json >/dev/null 2>&1

jq -r --arg title "$label" '
  def us: .real_time * ({"ns": 0.001, "us": 1, "ms": 1000, "s": 1000000}[.time_unit]);
  def medians: .benchmarks[] | select(.aggregate_name == "median");
  def part($name): [medians | select(.name | startswith($name)) | us][0];
  def pad($width): tostring | (" " * ($width - length)) + .;
  def tenths: . * 10 | round / 10;
  part("BM_RawTwoSocketRoundTrips") as $sends
  | part("BM_RawThreadStart") as $thread
  | (part("BM_RawSignalWakeRoundTrip") / 2) as $event
  | ($sends + $thread + $event) as $parts
  | (if $title == "" then "" else "\($title): " end)
    + "raw parts (us): two socket round trips \($sends | tenths), thread start \($thread | tenths),"
    + " signal+wake \($event | tenths); baseline \($parts | tenths)",
    "clients    req/s   p50 us   p90 us   p99 us  p50/baseline  p50/two trips",
    (medians | select(.name | startswith("BM_AcceptToVerdict"))
     | "\(.threads | pad(7))  \(.items_per_second | round | pad(7))  \(.p50_us | round | pad(7))"
       + "  \(.p90_us | round | pad(7))  \(.p99_us | round | pad(7))  \(.p50_us / $parts | . * 100 | round / 100 | pad(12))"
       + "  \(.p50_us / $sends | . * 100 | round / 100 | pad(13))")
' "$out"
