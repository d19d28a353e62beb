#!/usr/bin/env bash
# Runs every benchmark program that the build produced; each prints its own ratios against a peer.
set -euo pipefail
build=${1:-build}
# The window benchmarks need a display and a session bus: without a display they run on a
# virtual one, as the window tests do.
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${ORVANE_BENCH_DISPLAY:-}" ]; then
  export ORVANE_BENCH_DISPLAY=virtual
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bash "$0" "$@"
fi
shopt -s nullglob
for exe in "$build"/bench/bench_*; do
  [ -x "$exe" ] || continue
  echo "== $(basename "$exe")"
  "$exe" "${@:2}"
done
