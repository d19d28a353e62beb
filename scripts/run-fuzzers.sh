#!/usr/bin/env bash
# Runs every fuzzer built in <build>/fuzz for a short while each, starting from its seed corpus,
# <jobs> of them side by side (each fuzzer is one process, so one per processor).
set -euo pipefail
build=${1:-build-sanitize}
seconds=${2:-30}
jobs=${3:-1}
# Undefined behaviour is a failure like a memory error (the build also stops at the first report).
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

fuzz_one() {
  local exe=$1 name corpus seeds
  name=$(basename "$exe")
  corpus="$build/fuzz/corpus-$name"
  mkdir -p "$corpus"
  seeds="fuzz/seeds/$name"
  local args=("$corpus")
  [ -d "$seeds" ] && args+=("$seeds")
  # Crash inputs go beside the log, never into the source tree.
  if "$exe" -artifact_prefix="$build/fuzz/$name-" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
       -print_final_stats=0 "${args[@]}" > "$build/fuzz/$name.log" 2>&1; then
    echo "fuzz $name: no failure"
  else
    # One block per failure, so that logs of fuzzers running side by side do not interleave.
    { echo "FAILED: $name (log follows)"; tail -n 60 "$build/fuzz/$name.log"; } > "$build/fuzz/$name.failed"
    cat "$build/fuzz/$name.failed"
    return 1
  fi
}

shopt -s nullglob
rm -f "$build"/fuzz/*.failed
running=0
for exe in "$build"/fuzz/fuzz_*; do
  [ -x "$exe" ] && [ -f "$exe" ] || continue
  echo "fuzzing $(basename "$exe") for ${seconds}s"
  fuzz_one "$exe" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
failed=("$build"/fuzz/*.failed)
if [ ${#failed[@]} -gt 0 ]; then
  echo "${#failed[@]} fuzzer(s) failed"
  exit 1
fi
