#!/bin/bash
# quillox-sim ends promptly on SIGTERM and SIGINT even while a client that
# stopped reading keeps it waiting to send its answers.
# Usage: stop_on_signal_e2e.sh path/to/quillox-sim
set -u
SIM=$1
WORK=$(mktemp -d)
FAILURES=0
pass() { echo "ok: $1"; }
fail() { echo "FAIL: $1"; FAILURES=$((FAILURES + 1)); }

stalled_client_then() {  # signal name
    "$SIM" --port 0 --still >"$WORK/port" 2>"$WORK/err" &
    local sim=$!
    for _ in $(seq 50); do [ -s "$WORK/port" ] && break; sleep 0.1; done
    local port
    port=$(head -n1 "$WORK/port")
    # Reads by the million whose answers nobody collects: the socket buffers
    # fill, and the server waits in its send.
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    head -c 64000000 /dev/zero 2>/dev/null | tr '\0' 'R' >&3 2>/dev/null &
    local writer=$!
    sleep 2
    local start=$SECONDS
    kill "-$1" "$sim"
    local ended=no
    for _ in $(seq 30); do
        if ! kill -0 "$sim" 2>/dev/null; then ended=yes; break; fi
        sleep 0.1
    done
    if [ "$ended" = yes ]; then
        wait "$sim"
        pass "SIG$1 with a stalled client: ended in $((SECONDS - start)) s or less"
    else
        fail "SIG$1 with a stalled client: still running after 3 s"
        kill -KILL "$sim"
        wait "$sim" 2>/dev/null
    fi
    exec 3>&-
    kill "$writer" 2>/dev/null
    wait "$writer" 2>/dev/null
}

stalled_client_then TERM
stalled_client_then INT
rm -rf "$WORK"
[ "$FAILURES" -eq 0 ]
