#!/usr/bin/env bash
# Runs every benchmark program that the build produced; each prints its own ratios against a peer.
set -euo pipefail
build=${1:-build}
shopt -s nullglob
for exe in "$build"/bench/bench_*; do
  [ -x "$exe" ] || continue
  echo "== $(basename "$exe")"
  "$exe" "${@:2}"
done
