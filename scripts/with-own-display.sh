#!/usr/bin/env bash
# Runs a command on an X server of its own. Window tests running side by side on one shared
# server steal each other's pointer, focus and active window, so a key shortcut or a hover
# could land in another process's window.
set -uo pipefail
ready=$(mktemp)
# Xvfb picks a free display number itself and writes it once it accepts connections.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$ready" >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$ready"' EXIT
for _ in $(seq 1 200); do
    [ -s "$ready" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.05
done
if [ ! -s "$ready" ]; then
    echo "with-own-display: Xvfb did not start" >&2
    exit 1
fi
# ORVANE_OWN_DISPLAY tells repeatable-test.sh that this display is one of ours, made again when
# the process is repeated. The shell level this script raised is given back, so that the command
# gets the same environment wherever this script stands in the chain that starts it.
display=":$(head -n 1 "$ready")"
DISPLAY="$display" ORVANE_OWN_DISPLAY="$display" SHLVL=$((SHLVL - 1)) "$@"
