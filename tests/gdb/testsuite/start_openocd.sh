#!/bin/bash
# Starts quillox-sim and OpenOCD's GDB server (stock arm7tdmi target, as
# gdb_server_e2e.sh drives it) on it for one load of the GDB testsuite, says the server's
# port as GDB_PORT=N, and stops both when DejaGnu closes the connection.
set -u
SIM=$1
WORK=$(mktemp -d)
"$SIM" --port 0 >"$WORK/sim.out" 2>"$WORK/sim.err" &
SIM_PID=$!
OPENOCD_PID=
trap 'kill $OPENOCD_PID $SIM_PID 2>/dev/null; wait 2>/dev/null; rm -rf "$WORK"' EXIT
for _ in $(seq 300); do
    SIM_PORT=$(head -n1 "$WORK/sim.out" 2>/dev/null)
    case "$SIM_PORT" in ''|*[!0-9]*) sleep 0.1 ;; *) break ;; esac
done
# OpenOCD takes a fixed port: a free one from the kernel (a small race, tolerable here).
PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
openocd -c 'adapter driver remote_bitbang' -c 'remote_bitbang host 127.0.0.1' \
    -c "remote_bitbang port $SIM_PORT" -c 'transport select jtag' \
    -c 'jtag newtap chip cpu -irlen 4 -expected-id 0x3f0f0f0f' \
    -c 'target create chip.cpu arm7tdmi -chain-position chip.cpu' \
    -c "gdb_port $PORT" -c 'telnet_port disabled' -c 'tcl_port disabled' \
    -c "log_output $WORK/openocd.log" -c init -c halt &
OPENOCD_PID=$!
for _ in $(seq 300); do
    grep -q "Listening on port $PORT for gdb connections" "$WORK/openocd.log" 2>/dev/null && break
    sleep 0.1
done
echo "GDB_PORT=$PORT"
# Until DejaGnu closes our terminal.
cat >/dev/null
