#!/usr/bin/env bash
# The line that scripts/repeatable-test.sh prints runs the same process again: the same working
# folder, the same environment (every variable, odd values included; only what the wrappers make
# anew may differ), the same wrappers and the same arguments. A stand-in test program records
# each run and fails; the line printed after the failure is run and its record compared.
set -uo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL ($scenario): $*"
    failures=$((failures + 1))
}

# Records its run as run.<n> (working folder, arguments, environment) and exits with 3.
probe="$work/probe program"
cat >"$probe" <<'PROBE'
#!/usr/bin/env bash
record=$(dirname "$0")/runs
mkdir -p "$record"
n=$(ls "$record" | wc -l)
mkdir "$record/$n"
pwd >"$record/$n/pwd"
printf '%s\0' "$@" >"$record/$n/args"
env -0 | sort -z >"$record/$n/env"
exit 3
PROBE
chmod +x "$probe"
folder="$work/a folder"
mkdir -p "$folder"

# The environment of a run without the variables its wrappers make anew, one a line.
comparable() {
    tr '\0' '\n' <"$1" | grep -v -E '^(_|DISPLAY|ORVANE_OWN_DISPLAY|DBUS_SESSION_BUS_ADDRESS|XAUTHORITY)='
}
value() { tr '\0' '\n' <"$1" | sed -n "s/^$2=//p"; }

# run_scenario <name> <wrapper words...>: runs the probe through repeatable-test.sh under the
# wrappers in the stand-in folder, then the printed line, and compares the two runs.
run_scenario() {
    scenario=$1
    shift
    rm -rf "$work/runs"
    local output status
    # A set of variables such as ctest and make give a test process, with values that need quoting.
    output=$(cd "$folder" && env -u XAUTHORITY -u DBUS_SESSION_BUS_ADDRESS -u ORVANE_OWN_DISPLAY \
        QV_OPENCL_ANY_DEVICE=1 GTEST_TOTAL_SHARDS=4 GTEST_SHARD_INDEX=1 GTEST_SHUFFLE=1 GTEST_RANDOM_SEED=77 \
        GTEST_FILTER='Texture*:-*Slow*' ORVANE_ODD_VALUE="it's \"quoted\" \$HOME \`x\` and
two lines" "$@" "$src/scripts/repeatable-test.sh" "$probe" --gtest_brief=1 'an argument with spaces' '*' 2>&1)
    status=$?
    [ "$status" -eq 3 ] || fail "the test's status $status, not the program's 3"
    local first line
    first=$(printf '%s\n' "$output" | sed -n 's/^Cases shuffled with seed 77; this order again: //p')
    line=$(printf '%s\n' "$output" | sed -n 's/^FAILED with seed 77; to repeat: //p')
    [ -n "$line" ] || { fail "no line to repeat in: $output"; return; }
    [ "$first" = "$line" ] || fail "the first line and the line after the failure differ"
    # Run from elsewhere, with an environment of its own: the line must bring everything back.
    (cd / && env -i PATH=/usr/bin:/bin HOME=/nonexistent bash -c "$line") >/dev/null 2>&1
    status=$?
    [ "$status" -eq 3 ] || fail "the repeated process ended with $status, not 3"
    [ -d "$work/runs/1" ] || { fail "the line did not run the program: $line"; return; }
    cmp -s "$work/runs/0/pwd" "$work/runs/1/pwd" || fail "working folder $(cat "$work/runs/1/pwd"), not $(cat "$work/runs/0/pwd")"
    cmp -s "$work/runs/0/args" "$work/runs/1/args" || fail "the arguments differ"
    diff <(comparable "$work/runs/0/env") <(comparable "$work/runs/1/env") >"$work/env.diff" ||
        fail "the environment differs (< first run, > repeated):
$(cat "$work/env.diff")"
}

# A display of the user's own (no wrapper made it) is kept as it was.
run_scenario "a desktop's display" env DISPLAY=:desk
[ "$(value "$work/runs/1/env" DISPLAY)" = ":desk" ] || fail "DISPLAY not kept"

# Its own X server and a private session bus, as the window tests run under `make test`: the
# repeated process gets a server and a bus of its own again.
run_scenario "own display and session bus" dbus-run-session -- "$src/scripts/with-own-display.sh"
for run in 0 1; do
    d=$(value "$work/runs/$run/env" DISPLAY)
    [ -n "$d" ] && [ "$d" = "$(value "$work/runs/$run/env" ORVANE_OWN_DISPLAY)" ] || fail "run $run has no display of its own"
    [ -n "$(value "$work/runs/$run/env" DBUS_SESSION_BUS_ADDRESS)" ] || fail "run $run has no session bus"
done

# The virtual display `make test` runs ctest on.
run_scenario "xvfb-run" xvfb-run -a -s "-screen 0 640x480x24"
for run in 0 1; do
    [ -n "$(value "$work/runs/$run/env" DISPLAY)" ] || fail "run $run has no display"
    case "$(value "$work/runs/$run/env" XAUTHORITY)" in */xvfb-run.*/Xauthority) ;; *) fail "run $run is not under xvfb-run" ;; esac
done

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "The printed lines repeat each process exactly"
