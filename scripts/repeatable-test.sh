#!/usr/bin/env bash
# Runs one test process of ctest (a test program, or one shard of its cases). When its cases run
# shuffled (GTEST_SHUFFLE and GTEST_RANDOM_SEED, as `make test` sets them), it says how to run the
# same cases in the same order again: first, so that the line stands in the output of a process
# that ctest ends for taking too long, and once more after a failure.
command=""
if [ "${GTEST_SHUFFLE:-0}" != 0 ] && [ -n "${GTEST_RANDOM_SEED:-}" ]; then
    vars=""
    [ -n "${QT_QPA_PLATFORM:-}" ] && vars+="QT_QPA_PLATFORM=$QT_QPA_PLATFORM "
    [ -n "${GTEST_FILTER:-}" ] && vars+="GTEST_FILTER='$GTEST_FILTER' "
    [ -n "${GTEST_TOTAL_SHARDS:-}" ] && vars+="GTEST_TOTAL_SHARDS=$GTEST_TOTAL_SHARDS GTEST_SHARD_INDEX=${GTEST_SHARD_INDEX:-0} "
    command="xvfb-run -a -s \"-screen 0 1920x1080x24\" dbus-run-session -- env ${vars}$* --gtest_shuffle --gtest_random_seed=$GTEST_RANDOM_SEED"
    echo "Cases shuffled with seed $GTEST_RANDOM_SEED; this order again: $command"
fi
"$@"
status=$?
if [ "$status" -ne 0 ] && [ -n "$command" ]; then
    echo "FAILED with seed $GTEST_RANDOM_SEED; to repeat: $command"
fi
exit "$status"
