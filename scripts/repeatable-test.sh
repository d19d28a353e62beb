#!/usr/bin/env bash
# Runs one test process of ctest (a test program, or one shard of its cases) and says how to run
# the very same process again: in its working folder, with exactly its environment (`env -i` and
# every variable it had, so nothing that ctest, make or the CI set is lost, the shard, the shuffle
# seed and switches such as QV_OPENCL_ANY_DEVICE included), under the same wrappers (its own X
# server, the virtual display of `make test`, a private session bus) and with its arguments.
# The line comes first, so that it stands in the output of a process that ctest ends for taking
# too long, and once more after a failure.
#
# The wrappers are told from what they leave in the environment: with-own-display.sh sets
# ORVANE_OWN_DISPLAY beside DISPLAY, xvfb-run an XAUTHORITY file in its own folder (the line asks
# it for the screen of `make test`), and dbus-run-session a session bus address. Those variables are made again by the wrappers when the
# line is run, so they are not in it. A display that no wrapper made (a desktop's) stays in it.
# Values of variables named like credentials (tokens, secrets, passwords) are left out, as the
# line lands in logs that others read.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

repeat_command() {
    local -a vars=()
    local entry name own_display="" xvfb="" bus=""
    [ -n "${ORVANE_OWN_DISPLAY:-}" ] && [ "${DISPLAY:-}" = "$ORVANE_OWN_DISPLAY" ] && own_display=1
    case "${XAUTHORITY:-}" in */xvfb-run.*/Xauthority) xvfb=1 ;; esac
    [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && bus=1
    while IFS= read -r -d '' entry; do
        name=${entry%%=*}
        case "$name" in
            _ | ORVANE_OWN_DISPLAY) continue ;;
            DBUS_SESSION_BUS_ADDRESS) [ -n "$bus" ] && continue ;;
            XAUTHORITY) [ -n "$xvfb" ] && continue ;;
            DISPLAY) [ -n "$own_display$xvfb" ] && continue ;;
        esac
        case "${name^^}" in
            *TOKEN* | *SECRET* | *PASSWORD* | *PASSWD* | *CREDENTIAL*) continue ;;
        esac
        vars+=("$entry")
    # `env` runs as a child of the subshell, not in its place: bash lowers SHLVL for a command
    # that replaces a subshell, and the test program sees the script's own.
    done < <(env -0; :)
    local -a line=(env -i "${vars[@]}")
    [ -n "$xvfb" ] && line+=(xvfb-run -a -s "-screen 0 1920x1080x24")
    [ -n "$bus" ] && line+=(dbus-run-session --)
    [ -n "$own_display" ] && line+=("$here/with-own-display.sh")
    line+=("$@")
    printf 'cd %q &&' "$PWD"
    printf ' %q' "${line[@]}"
}

command=$(repeat_command "$@")
if [ "${GTEST_SHUFFLE:-0}" != 0 ] && [ -n "${GTEST_RANDOM_SEED:-}" ]; then
    echo "Cases shuffled with seed $GTEST_RANDOM_SEED; this order again: $command"
else
    echo "To run this process again: $command"
fi
"$@"
status=$?
if [ "$status" -ne 0 ]; then
    echo "FAILED${GTEST_RANDOM_SEED:+ with seed $GTEST_RANDOM_SEED}; to repeat: $command"
fi
exit "$status"
