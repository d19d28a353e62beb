#!/usr/bin/env bash
# The seed of the order `make test` runs each test program's cases in. ORVANE_TEST_SEED, when set,
# chooses it; otherwise it comes from the commit, so that every run of one commit has the same
# order (a failure comes back when run again) and the next commit another. Outside a git checkout
# it comes from the sources themselves, for the same reasons.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${ORVANE_TEST_SEED:-}" ]; then
    # GoogleTest takes 1 to 99999 (0 would be the clock's, a different order every run).
    if ! [[ "$ORVANE_TEST_SEED" =~ ^[0-9]+$ ]] || [ "$ORVANE_TEST_SEED" -lt 1 ] || [ "$ORVANE_TEST_SEED" -gt 99999 ]; then
        echo "test-seed: ORVANE_TEST_SEED must be a whole number from 1 to 99999, not '$ORVANE_TEST_SEED'" >&2
        exit 2
    fi
    echo "$ORVANE_TEST_SEED"
    exit 0
fi
if ! id=$(git rev-parse --verify -q HEAD 2>/dev/null); then
    id=$(find CMakeLists.txt cmake src tests -type f -print0 | LC_ALL=C sort -z | xargs -0 cat | sha1sum)
fi
echo $(( 16#${id:0:7} % 99999 + 1 ))
