#!/bin/bash
# gdb-multiarch through OpenOCD's GDB server on a gcc-built program running on quillox-sim:
# load, break main, next, print a global, watch it (the hit stops right after the store).
# OpenOCD's arm7tdmi target does not say which watchpoint hit, so gdb reports the stop as
# SIGTRAP; the test checks where the core stopped and what memory holds.
# Waits are generous (the port announcement, gdb's remote replies), for loaded CI machines.
# Usage: gdb_e2e.sh path/to/quillox-sim path/to/programs-dir. Exits 77 (skipped) without
# arm-none-eabi-gcc, gdb-multiarch or openocd.
set -u
SIM=$1
PROGRAMS=$2
. "$(dirname "$0")/../support/board.sh"
for tool in arm-none-eabi-gcc gdb-multiarch openocd; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool not found"; exit 77; }
done
WORK=$(mktemp -d)
SIM_PID=
cleanup() {
    if [ -n "$SIM_PID" ]; then stop_board "$SIM_PID"; fi
    rm -rf "$WORK"
}
trap cleanup EXIT

arm-none-eabi-gcc -mcpu=arm7tdmi -marm -g -O0 -nostdlib -ffreestanding -Wl,-Ttext=0x40000000 -Wl,-e,_start \
    "$PROGRAMS/gdb_counter.c" -o "$WORK/gdb_counter.elf" || { echo "FAIL: cannot build the program"; exit 1; }

start_board 280 "$WORK/sim.out" "$WORK/sim.err" -v
SIM_PID=$BOARD_PID
PORT=$BOARD_PORT

OPENOCD="openocd -c 'adapter driver remote_bitbang' -c 'remote_bitbang host 127.0.0.1' -c 'remote_bitbang port $PORT' -c 'transport select jtag' -c 'jtag newtap chip cpu -irlen 4 -expected-id 0x3f0f0f0f' -c 'target create chip.cpu arm7tdmi -chain-position chip.cpu' -c 'gdb_port pipe' -c 'log_output $WORK/openocd.log' -c init -c halt"
# gdb gives up on a remote reply after 2 s by default; OpenOCD starting up (init,
# halt) or answering on a loaded machine can take longer.
cat >"$WORK/gdb.cmds" <<GDB
set confirm off
set pagination off
set remotetimeout 60
target extended-remote | $OPENOCD
load
break main
jump *_start
next
next
print counter
delete 1
watch counter
continue
print counter
x/i \$pc - 4
print total
kill
GDB
timeout 240 gdb-multiarch -q -batch -x "$WORK/gdb.cmds" "$WORK/gdb_counter.elf" >"$WORK/gdb.txt" 2>&1

FAILURES=0
expect() {
    if grep -Eq -- "$2" "$WORK/gdb.txt"; then echo "ok: $1"; else echo "FAIL: $1 (no match for '$2')"; FAILURES=$((FAILURES + 1)); fi
}
expect "load writes the program" "Loading section .text"
expect "break main stops at main's first line" "Breakpoint 1, main \(\) at .*gdb_counter.c:9"
expect "next, next goes round the loop once" "^\\\$1 = 1$"
expect "the watch stops with the counter one on" "^\\\$2 = 2$"
expect "... right after the store" "<main\+[0-9]+>:[[:space:]]+str[[:space:]]+r3, \[r2\]"
expect "the global total holds step(0) + step(1)" "^\\\$3 = 5$"
if [ "$FAILURES" -ne 0 ]; then echo "--- gdb output"; cat "$WORK/gdb.txt"; exit 1; fi
echo "all gdb checks passed"
