#!/bin/bash
# End-to-end check: OpenOCD's arm7tdmi target drives quillox-sim over remote_bitbang. The
# core is still (--still): it stands at each resume address, so halts land there.
# Usage: openocd_e2e.sh path/to/quillox-sim
set -u
SIM=$1
. "$(dirname "$0")/../support/board.sh"
WORK=$(mktemp -d)
SIM_PID=
cleanup() {
    if [ -n "$SIM_PID" ]; then stop_board "$SIM_PID"; fi
    rm -rf "$WORK"
}
trap cleanup EXIT

start_board 120 "$WORK/sim.out" "$WORK/sim.err" --still
SIM_PID=$BOARD_PID
PORT=$BOARD_PORT

FAILURES=0
run_openocd() {  # commands... ; output in $WORK/ocd.txt
    openocd_on_board 60 "$PORT" init "arm7_9 dbgrq $DBGRQ" "$@" >"$WORK/ocd.txt" 2>&1
}
DBGRQ=enable
expect() {  # description, extended regex that the OpenOCD output must contain
    if grep -Eq -- "$2" "$WORK/ocd.txt"; then echo "ok: $1"; else
        echo "FAIL: $1 (no match for '$2')"; FAILURES=$((FAILURES + 1)); fi
}
expect_count() {  # description, regex, count
    local n; n=$(grep -Ec -- "$2" "$WORK/ocd.txt")
    if [ "$n" -eq "$3" ]; then echo "ok: $1"; else
        echo "FAIL: $1 (found $n times '$2', wanted $3)"; FAILURES=$((FAILURES + 1)); fi
}

run_openocd halt 'reg pc' 'reg cpsr' 'mww 0x40000000 0x12345678' 'mww 0x40000004 0xcafef00d' \
    'mdw 0x40000000 2' 'mdw 0x0' 'mwb 0x40000011 0xab' 'mwh 0x40000012 0xcdef' 'mdw 0x40000010' \
    'reg r3 0x33333333' resume halt 'reg r3' 'reg pc' \
    'resume 0x40000100' halt 'reg pc' 'resume 0x00001000' halt 'reg pc'
expect "IDCODE found" "tap/device found: 0x3f0f0f0f"
expect "EmbeddedICE version 1" "Embedded ICE version 1"
expect "halt in ARM state, Supervisor mode" "halted in ARM state due to debug-request, current mode: Supervisor"
expect "PC at reset is 0" "^pc \(/32\): 0x00000000"
expect "CPSR at reset is 0xd3" "^cpsr \(/32\): 0x000000d3"
expect "RAM word round trip" "^0x40000000: 12345678 cafef00d"
expect "erased flash reads 0xffffffff" "^0x00000000: ffffffff"
expect "byte and halfword writes" "^0x40000010: cdefab00"
expect "register survives resume and halt" "^r3 \(/32\): 0x33333333"
expect "halt after resume 0x40000100 shows that PC" "^pc \(/32\): 0x40000100"
expect "halt after resume 0x1000 shows that PC" "^pc \(/32\): 0x00001000"
expect_count "four halts" "target halted in ARM state" 4

# OpenOCD's default halt (a watchpoint on any fetch, a breakpoint-type entry) reports the
# same PC as its DBGRQ halt.
DBGRQ=disable
run_openocd 'resume 0x40000100' halt 'reg pc'
expect "default halt reports the resume address" "^pc \(/32\): 0x40000100"
DBGRQ=enable

# A second connection finds the board as the first one left it: halted, RAM kept.
run_openocd 'mdw 0x40000000 2' 'resume 0x40000200' halt 'reg pc'
expect "state kept across connections" "^0x40000000: 12345678 cafef00d"
expect "resume from a new connection" "^pc \(/32\): 0x40000200"

kill -TERM "$SIM_PID"
for _ in $(seq 50); do kill -0 "$SIM_PID" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$SIM_PID" 2>/dev/null; then echo "FAIL: SIGTERM did not end the simulator"; FAILURES=$((FAILURES + 1));
else wait "$SIM_PID"; STATUS=$?; SIM_PID=
    if [ "$STATUS" -eq 0 ]; then echo "ok: SIGTERM ends cleanly"; else echo "FAIL: exit status $STATUS after SIGTERM"; FAILURES=$((FAILURES + 1)); fi
fi

if [ "$FAILURES" -ne 0 ]; then
    echo "--- last OpenOCD output"; cat "$WORK/ocd.txt"; exit 1
fi
echo "all OpenOCD checks passed"
