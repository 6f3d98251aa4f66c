#!/usr/bin/env bash
# Runs the libFuzzer harnesses of build-fuzz/fuzz: each first replays its seeds in fuzz/corpus/NAME
# (every kept crash case among them, at full size), then fuzzes for FUZZ_SECONDS with its
# dictionary fuzz/NAME.dict when there is one. New inputs go to build-fuzz/corpus/NAME, a crash to
# build-fuzz/crashes/NAME/. Arguments: the harnesses to run (default: all). Fails on any crash.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-60}"
max_len="${FUZZ_MAX_LEN:-8192}"
bin=build-fuzz/fuzz
names=("$@")
if ((${#names[@]} == 0)); then
  for dir in fuzz/corpus/*/; do names+=("$(basename "$dir")"); done
fi

failed=()
for name in "${names[@]}"; do
  harness="$bin/$name"
  [[ -x "$harness" ]] || { echo "run-fuzz: no harness $harness (make fuzz builds them)" >&2; exit 2; }
  work="build-fuzz/corpus/$name" crashes="build-fuzz/crashes/$name"
  mkdir -p "$work" "$crashes"
  dict=()
  [[ -f "fuzz/$name.dict" ]] && dict=("-dict=fuzz/$name.dict")
  echo "== $name: replaying $(ls "fuzz/corpus/$name" | wc -l) seeds, then fuzzing ${seconds}s"
  if ! "$harness" fuzz/corpus/"$name"/* >"$crashes/replay.log" 2>&1; then
    echo "run-fuzz: $name fails on a seed; see $crashes/replay.log" >&2
    failed+=("$name")
    continue
  fi
  if ! "$harness" "$work" "fuzz/corpus/$name" "${dict[@]}" -max_total_time="$seconds" \
      -max_len="$max_len" -timeout=30 -print_final_stats=1 -artifact_prefix="$crashes/" \
      >"$crashes/fuzz.log" 2>&1; then
    echo "run-fuzz: $name crashed; see $crashes/fuzz.log and the input in $crashes/" >&2
    failed+=("$name")
  fi
  grep -E '^#[0-9]+.*(DONE|cov:)' "$crashes/fuzz.log" | tail -1 || true
  grep -E 'stat::number_of_executed_units' "$crashes/fuzz.log" || true
done
((${#failed[@]} == 0)) || { echo "run-fuzz: failed: ${failed[*]}" >&2; exit 1; }
