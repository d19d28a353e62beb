#!/usr/bin/env bash
# Runs every fuzzer built in <build>/fuzz for a short while each, starting from its seed corpus.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-30}
status=0
# Undefined behaviour is a failure like a memory error (the build also stops at the first report).
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
shopt -s nullglob
for exe in "$build"/fuzz/fuzz_*; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe")
  corpus="$build/fuzz/corpus-$name"
  mkdir -p "$corpus"
  seeds="fuzz/seeds/$name"
  args=("$corpus")
  [ -d "$seeds" ] && args+=("$seeds")
  echo "fuzzing $name for ${seconds}s"
  # Crash inputs go beside the log, never into the source tree.
  if ! "$exe" -artifact_prefix="$build/fuzz/$name-" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=0 "${args[@]}" \
       > "$build/fuzz/$name.log" 2>&1; then
    echo "FAILED: $name (log follows)"; tail -n 60 "$build/fuzz/$name.log"; status=1
  else
    echo "fuzz $name: no failure"
  fi
done
exit $status
