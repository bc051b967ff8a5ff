#!/bin/bash
# quillox-sim's listening path and its reset line across connections:
#  - --unix on an existing regular file (or directory) is refused with a message and
#    status 1, and the file is left as it was; a socket left by a killed run is replaced;
#  - a client that ends with SRST asserted ('s', as a RESET cut short mid-pulse) leaves
#    the board in reset only until the next client connects: the new connection starts
#    with nSRST released, so the core leaves reset and runs.
# Usage: listen_and_reset_e2e.sh path/to/quillox-sim
set -u
SIM=$1
WORK=$(mktemp -d)
FAILURES=0
SIM_PID=
pass() { echo "ok: $1"; }
fail() { echo "FAIL: $1"; FAILURES=$((FAILURES + 1)); }
cleanup() {
    if [ -n "$SIM_PID" ]; then kill "$SIM_PID" 2>/dev/null; wait "$SIM_PID" 2>/dev/null; fi
    rm -rf "$WORK"
}
trap cleanup EXIT

# Existing paths that are not sockets.
printf 'precious\n' >"$WORK/precious.txt"
mkdir "$WORK/folder"
for path in "$WORK/precious.txt" "$WORK/folder"; do
    timeout 10 "$SIM" --unix "$path" >/dev/null 2>"$WORK/err"
    status=$?
    if [ "$status" -eq 1 ] && grep -q "exists and is not a socket" "$WORK/err"; then
        pass "--unix $(basename "$path") refused with status 1"
    else
        fail "--unix $(basename "$path"): status $status, message '$(cat "$WORK/err")'"
    fi
done
if [ "$(cat "$WORK/precious.txt")" = precious ] && [ -f "$WORK/precious.txt" ]; then
    pass "the regular file is untouched"
else
    fail "the regular file was changed or replaced"
fi

# A socket left behind by a run that was killed is taken over.
"$SIM" --unix "$WORK/board.sock" --still 2>/dev/null &
SIM_PID=$!
for _ in $(seq 50); do [ -S "$WORK/board.sock" ] && break; sleep 0.1; done
kill -KILL "$SIM_PID"; wait "$SIM_PID" 2>/dev/null
SIM_PID=
"$SIM" --unix "$WORK/board.sock" --still 2>"$WORK/err" &
SIM_PID=$!
sleep 1
if kill -0 "$SIM_PID" 2>/dev/null && [ -S "$WORK/board.sock" ]; then
    pass "a stale socket is replaced"
else
    fail "a stale socket was not replaced: $(cat "$WORK/err")"
fi
kill "$SIM_PID"; wait "$SIM_PID" 2>/dev/null
SIM_PID=

# SRST left asserted by a client that went away.
"$SIM" --port 0 -v >"$WORK/port" 2>"$WORK/log" &
SIM_PID=$!
for _ in $(seq 50); do [ -s "$WORK/port" ] && break; sleep 0.1; done
PORT=$(head -n1 "$WORK/port")
exec 3<>"/dev/tcp/127.0.0.1/$PORT"
printf 's' >&3
exec 3>&-
sleep 0.5
resets_before=$(grep -c "system reset: core running" "$WORK/log")
exec 3<>"/dev/tcp/127.0.0.1/$PORT"
printf 'Q' >&3
exec 3>&-
sleep 0.5
resets_after=$(grep -c "system reset: core running" "$WORK/log")
if grep -q "system reset asserted" "$WORK/log" && [ "$resets_after" -eq $((resets_before + 1)) ]; then
    pass "the next connection releases SRST and the core leaves reset"
else
    fail "SRST stayed asserted across connections (resets before $resets_before, after $resets_after)"
fi

[ "$FAILURES" -eq 0 ] && echo PASS
exit $((FAILURES != 0))
