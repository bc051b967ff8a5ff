#!/bin/bash
# End-to-end check of a chain of several TAPs: OpenOCD, told of every device with
# `jtag newtap`, finds them all, debugs the ARM7 at its position, and plays SVF files
# against the boundary-scan device. Status 77 (skipped) without openocd.
# Usage: openocd_chain_e2e.sh path/to/quillox-sim path/to/svf-fixtures
set -u
SIM=$1
SVF_DIR=$2
command -v openocd >/dev/null || { echo "openocd not found: skipped"; exit 77; }
. "$(dirname "$0")/../support/board.sh"
WORK=$(mktemp -d)
SIM_PID=
cleanup() {
    if [ -n "$SIM_PID" ]; then stop_board "$SIM_PID"; fi
    rm -rf "$WORK"
}
trap cleanup EXIT

FAILURES=0
ok() { echo "ok: $1"; }
fail() { echo "FAIL: $1"; FAILURES=$((FAILURES + 1)); }
expect() {  # description, extended regex that the OpenOCD output must contain
    if grep -Eq -- "$2" "$WORK/ocd.txt"; then ok "$1"; else fail "$1 (no match for '$2')"; fi
}

# A wrong chain description is refused with a message and status 2.
for spec in 'bypass:3' 'chip,bypass:1' 'chip,bscan:8:0x92:40' 'chip,jtag:4'; do
    "$SIM" --port 0 --chain "$spec" >"$WORK/bad.out" 2>"$WORK/bad.err"
    status=$?
    if [ "$status" -eq 2 ] && grep -q "bad --chain" "$WORK/bad.err"; then ok "--chain '$spec' refused"
    else fail "--chain '$spec' gave status $status: $(cat "$WORK/bad.err")"; fi
done

# TDI -> bypass (IR 3) -> CPLD-like device (IR 8, 40 boundary cells) -> chip -> bypass (IR 5) -> TDO.
start_board 240 "$WORK/sim.out" "$WORK/sim.err" --still --chain 'bypass:3,bscan:8:0x0A5B3093:40:0x1234,chip,bypass:5'
SIM_PID=$BOARD_PID

# OpenOCD lists the TAPs from the TDO end.
run_openocd() {  # commands... ; output in $WORK/ocd.txt, status in $OCD_STATUS
    local commands=()
    for c in "$@"; do commands+=(-c "$c"); done
    timeout 120 openocd -c 'adapter driver remote_bitbang' -c 'remote_bitbang host 127.0.0.1' \
        -c "remote_bitbang port $BOARD_PORT" -c 'transport select jtag' \
        -c 'jtag newtap post tap -irlen 5' \
        -c 'jtag newtap chip cpu -irlen 4 -expected-id 0x3f0f0f0f' \
        -c 'jtag newtap cpld bs -irlen 8 -expected-id 0x0a5b3093' \
        -c 'jtag newtap pre tap -irlen 3' \
        -c 'target create chip.cpu arm7tdmi -chain-position chip.cpu' "${commands[@]}" -c shutdown \
        >"$WORK/ocd.txt" 2>&1
    OCD_STATUS=$?
}

run_openocd init scan_chain 'arm7_9 dbgrq enable' halt 'reg pc' 'mww 0x40000000 0x12345678' \
    'mww 0x40000004 0xcafef00d' 'mdw 0x40000000 2' 'resume 0x40000100' halt 'reg pc'
expect "scan_chain lists the TDO-side bypass device" "^ *0 post\.tap +Y +0x00000000 +0x00000000 +5 "
expect "scan_chain lists the chip's IDCODE" "^ *1 chip\.cpu +Y +0x3f0f0f0f +0x3f0f0f0f +4 "
expect "scan_chain lists the CPLD's IDCODE" "^ *2 cpld\.bs +Y +0x0a5b3093 +0x0a5b3093 +8 "
expect "scan_chain lists the TDI-side bypass device" "^ *3 pre\.tap +Y +0x00000000 +0x00000000 +3 "
expect "the chip is halted at its position" "halted in ARM state due to debug-request"
expect "RAM written and read through the chain" "^0x40000000: 12345678 cafef00d"
expect "resume and halt at a new PC" "^pc \(/32\): 0x40000100"
if grep -Eq "IR capture error|UNEXPECTED|JTAG scan chain interrogation failed" "$WORK/ocd.txt"; then
    fail "OpenOCD saw an error on the chain"; fi

run_openocd init "svf $SVF_DIR/cpld_boundary_pass.svf"
if [ "$OCD_STATUS" -eq 0 ] && grep -q "svf file programmed successfully" "$WORK/ocd.txt"; then
    ok "the boundary-scan SVF file passes"
else fail "the boundary-scan SVF file (status $OCD_STATUS)"; cat "$WORK/ocd.txt"; fi

run_openocd init "svf $SVF_DIR/cpld_boundary_wrong_tdo.svf"
if [ "$OCD_STATUS" -ne 0 ] && grep -q "tdo check error" "$WORK/ocd.txt" && \
   ! grep -q "svf file programmed successfully" "$WORK/ocd.txt"; then
    ok "an SVF file expecting the wrong TDO fails"
else fail "the SVF file with a wrong TDO (status $OCD_STATUS)"; cat "$WORK/ocd.txt"; fi

# The chip still debugs after the SVF runs left the chain.
run_openocd init 'arm7_9 dbgrq enable' halt 'mdw 0x40000000 2'
expect "the chip after SVF playback" "^0x40000000: 12345678 cafef00d"

if [ "$FAILURES" -ne 0 ]; then
    echo "--- last OpenOCD output"; cat "$WORK/ocd.txt"; exit 1
fi
echo "all chain checks passed"
