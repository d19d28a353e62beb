#!/usr/bin/env bash
# Runs the window test whose editor runs out of threads at OK (WindowWithoutThreads.*, in
# test_shell) many times, several at once beside a load that keeps every processor busy, each run on
# an X display and a session bus of its own, and counts how the editor ended: with the picture,
# with an alert, by a signal, or not at all (a hang). Every run must pass.
#   scripts/repeat-window-without-threads.sh [RUNS] [AT_ONCE] [BUILD]     (200, 8, build)
# Exit status 0 when every run passed.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-200}
atOnce=${2:-8}
build=${3:-$here/build}
test=$build/tests/shell/test_shell
[ -x "$test" ] || { echo "no $test: build the target test_shell first" >&2; exit 2; }
out=$(mktemp -d)
load=()
stopLoad() {
    for pid in "${load[@]}"; do kill "$pid" 2>/dev/null; done
    wait "${load[@]}" 2>/dev/null
}
trap 'stopLoad; rm -rf "$out"' EXIT
# A busy loop on every processor, beside the runs.
for _ in $(seq 1 "$(nproc)"); do
    (while :; do :; done) &
    load+=($!)
done
# One run: the case on a display and a bus of its own, as `make test` runs it, stopped after
# 10 minutes (the test stops the editor itself after 100 s).
runOne() {
    local n=$1
    timeout -k 10 600 dbus-run-session -- "$here/scripts/with-own-display.sh" \
        env ORVANE_SHARE_DIR="$here/resources" QV_LOG_LEVEL=error QT_QPA_PLATFORM=xcb \
        "$test" --gtest_filter='WindowWithoutThreads.*' >"$out/run$n.txt" 2>&1
    echo "$?" >"$out/run$n.status"
}
export -f runOne
export here test out
started=$(date +%s)
seq 1 "$runs" | xargs -P "$atOnce" -I{} bash -c 'runOne {}'
elapsed=$(( $(date +%s) - started ))
passed=0 picture=0 alert=0 signal=0 hang=0 other=0
for n in $(seq 1 "$runs"); do
    log=$out/run$n.txt
    [ "$(cat "$out/run$n.status" 2>/dev/null)" = 0 ] && grep -q '^\[  PASSED  \] 1 test' "$log" && passed=$((passed + 1))
    ending=$(sed -n "s/^the editor's child ended with //p" "$log" | head -n 1)
    case "$ending" in
        "the picture") picture=$((picture + 1)) ;;
        "an alert") alert=$((alert + 1)) ;;
        signal*) signal=$((signal + 1)) ;;
        "a hang") hang=$((hang + 1)) ;;
        *) other=$((other + 1)); echo "run $n ended otherwise (${ending:-no word from the test}):"; tail -n 20 "$log" ;;
    esac
    if [ "$ending" != "the picture" ] && [ "$ending" != "an alert" ] && [ -n "$ending" ]; then
        echo "run $n: the editor's child ended with $ending"
        grep -v '^$' "$log" | tail -n 30
    fi
done
echo "$runs runs, $atOnce at once beside $(nproc) busy loops, in ${elapsed} s: $passed passed;" \
     "the editor ended with the picture $picture, an alert $alert, a signal $signal, a hang $hang, otherwise $other"
[ "$passed" -eq "$runs" ]
