#!/bin/bash
# quillox at the ARM7TDMI's position on a chain of several TAPs: quillox-sim with two
# BYPASS-only devices before the chip and a boundary-scan device after it, and a board
# file that says so. Commands, a GDB exchange and the refusals must work there as on a
# chip alone.
# Usage: chain_e2e.sh path/to/quillox path/to/quillox-sim
set -u
QUILLOX=$1
SIM=$2
. "$(dirname "$0")/../support/board.sh"
WORK=$(mktemp -d)
SIM_PID=
SERVER_PID=
cleanup() {
    if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null; wait "$SERVER_PID" 2>/dev/null; fi
    if [ -n "$SIM_PID" ]; then stop_board "$SIM_PID"; fi
    rm -rf "$WORK"
}
trap cleanup EXIT
FAILURES=0
ok() { echo "ok: $1"; }
fail() { echo "FAIL: $1"; FAILURES=$((FAILURES + 1)); }

cat >"$WORK/chain.toml" <<'BOARD'
name = "chain-e2e"
description = "quillox-sim behind two BYPASS-only devices, before a boundary-scan device"
[[jtag.tap]]
name = "pre2"
ir_length = 2
[[jtag.tap]]
name = "pre3"
ir_length = 3
[[jtag.tap]]
name = "arm7"
ir_length = 4
idcode = 0x3F0F0F0F
ir_capture = 0x1
ir_capture_mask = 0xF
arm7tdmi = true
[[jtag.tap]]
name = "cpld"
ir_length = 8
idcode = 0x0A5B3093
[[region]]
name = "ram"
start = 0x40000000
size = 0x10000
kind = "ram"
[work_area]
address = 0x40000000
size = 0x10000
BOARD

start_board 240 "$WORK/sim.out" "$WORK/sim.err" --still --chain 'bypass:2,bypass:3,chip,bscan:8:0x0A5B3093:40:0x1234'
SIM_PID=$BOARD_PID
ADAPTER="tcp:127.0.0.1:$BOARD_PORT"

q() {  # expected-status description words...; output in $WORK/q.out and $WORK/q.err
    local expected=$1 what=$2
    shift 2
    (cd "$WORK" && "$QUILLOX" -q -a "$ADAPTER" -b ./chain.toml "$@" >q.out 2>q.err)
    local status=$?
    if [ "$status" -eq "$expected" ]; then ok "$what"; else fail "$what: status $status, $(cat "$WORK/q.err")"; fi
}
has() {  # file description text
    if grep -qF -- "$3" "$2"; then ok "$1"; else fail "$1: no '$3' in $(cat "$2")"; fi
}

q 0 "DEVICE reads the chip's IDCODE at its position" -v DEVICE 0x3F0F0F0F
has "the IDCODE shown" "$WORK/q.err" "Target ID = 3F0F0F0F"
q 2 "DEVICE with another IDCODE is a failed check" DEVICE 0x0A5B3093
q 0 "HALT" HALT
q 0 "SAVE a word" SAVE 0x40000000 0x12345678
q 0 "SAVE another" SAVE 0x40000004 0xCAFEF00D
q 0 "LOAD compares both words" LOAD 0x40000000 8 0x12345678 0xCAFEF00D
(cd "$WORK" && "$QUILLOX" -q -a "$ADAPTER" -b ./chain.toml LOAD 0x40000000 8 STDOUT >q.out 2>q.err)
has "LOAD lists both words" "$WORK/q.out" "0x40000004 0xCAFEF00D"
q 2 "LOAD with a wrong word is a failed check" LOAD 0x40000004 4 0xCAFEF00E
q 0 "CONTINUE at a new address" CONTINUE 0x40000100
q 0 "HALT again" -v HALT
has "the core stopped after running from there" "$WORK/q.out" "PC 0x400001"
q 255 "KIVOFLASH refuses a chain with other TAPs" KIVOFLASH -e
has "and says why" "$WORK/q.err" "KIVOFLASH needs the ARM7TDMI alone on the chain"

# One GDB exchange: the stop reason, memory written above, a register.
(cd "$WORK" && exec "$QUILLOX" -q -a "$ADAPTER" -b ./chain.toml GDB 0 >gdb.out 2>gdb.err) &
SERVER_PID=$!
GDB_PORT=
for _ in $(seq 100); do
    GDB_PORT=$(sed -n 's/^Listening for GDB on port \([0-9]*\)$/\1/p' "$WORK/gdb.err")
    [ -n "$GDB_PORT" ] && break
    sleep 0.1
done
if [ -z "$GDB_PORT" ]; then fail "the GDB server does not listen: $(cat "$WORK/gdb.err")"
else
    python3 - "$GDB_PORT" >"$WORK/rsp.txt" 2>&1 <<'PY'
import socket, sys
link = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=30)
def exchange(body):
    link.sendall(b"$%s#%02x" % (body.encode(), sum(body.encode()) & 0xFF))
    data = b""
    while b"#" not in data or len(data) < data.index(b"#") + 3:
        chunk = link.recv(4096)
        if not chunk:
            break
        data += chunk
    reply = data[data.index(b"$") + 1:data.index(b"#")].decode()
    link.sendall(b"+")
    print(body, reply)
exchange("?")
exchange("m40000000,8")
link.sendall(b"$D#44")
PY
    has "GDB sees a stopped core" "$WORK/rsp.txt" "? T05thread:1;"
    has "GDB reads the words through the chain" "$WORK/rsp.txt" "m40000000,8 785634120df0feca"
fi

if [ "$FAILURES" -ne 0 ]; then exit 1; fi
echo "all chain checks passed"
