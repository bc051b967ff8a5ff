#!/bin/bash
# Starts quillox-sim and `quillox GDB 0` on it for one load of the GDB testsuite, says the
# server's port as GDB_PORT=N, and stops both when DejaGnu closes the connection.
set -u
QUILLOX=$1
SIM=$2
WORK=$(mktemp -d)
"$SIM" --port 0 >"$WORK/sim.out" 2>"$WORK/sim.err" &
SIM_PID=$!
trap 'kill $SERVER_PID $SIM_PID 2>/dev/null; wait 2>/dev/null; rm -rf "$WORK"' EXIT
for _ in $(seq 300); do
    SIM_PORT=$(head -n1 "$WORK/sim.out" 2>/dev/null)
    case "$SIM_PORT" in ''|*[!0-9]*) sleep 0.1 ;; *) break ;; esac
done
"$QUILLOX" -a "tcp:127.0.0.1:$SIM_PORT" GDB 0 2>"$WORK/q.err" &
SERVER_PID=$!
for _ in $(seq 300); do
    PORT=$(sed -n 's/^Listening for GDB on port \([0-9]*\)$/\1/p' "$WORK/q.err")
    [ -n "$PORT" ] && break
    sleep 0.1
done
echo "GDB_PORT=$PORT"
# Until DejaGnu closes our terminal.
cat >/dev/null
