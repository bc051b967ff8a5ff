#!/bin/bash
# OpenOCD as referee on a program running on quillox-sim: hand-written ARM and Thumb loops
# are loaded with load_image and resumed; every halt (OpenOCD's default watchpoint halt and
# its DBGRQ halt) must report the PC that the board's log names as the next instruction,
# 100 halts and resumes must leave the loop's count and running sum exact, and bp (hardware
# and software), wp, step, mdw and mww must work.
# Usage: openocd_program_e2e.sh path/to/quillox-sim path/to/programs-dir
# Exits 77 (skipped) without arm-none-eabi-as.
set -u
SIM=$1
PROGRAMS=$2
. "$(dirname "$0")/../support/board.sh"
for tool in arm-none-eabi-as arm-none-eabi-ld arm-none-eabi-objcopy openocd; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool not found"; exit 77; }
done
WORK=$(mktemp -d)
SIM_PID=
cleanup() {
    if [ -n "$SIM_PID" ]; then stop_board "$SIM_PID"; fi
    rm -rf "$WORK"
}
trap cleanup EXIT

# The halt-and-resume loops run long enough to take 100 halts; the breakpoint and
# watchpoint checks use a shorter loop, so the watchpoint on the store after it
# comes soon even on a loaded machine.
ITERATIONS=8000000
SHORT_ITERATIONS=200000
sum_of() { echo $(( ($1 * ($1 + 1) / 2) & 0xffffffff )); }
# The loop's results: the count and the sum 1 + 2 + ... + count, modulo 2^32.
EXPECTED=$(printf '0x40001000: %08x %08x 00000d0e' $ITERATIONS $(sum_of $ITERATIONS))

for program in count_arm count_thumb; do
    for variant in "$program:$ITERATIONS" "${program}_short:$SHORT_ITERATIONS"; do
        name=${variant%%:*}
        arm-none-eabi-as -mcpu=arm7tdmi --defsym ITERATIONS=${variant##*:} "$PROGRAMS/$program.S" -o "$WORK/$name.o" &&
            arm-none-eabi-ld -Ttext=0x40000000 "$WORK/$name.o" -o "$WORK/$name.elf" &&
            arm-none-eabi-objcopy -O binary "$WORK/$name.elf" "$WORK/$name.bin" ||
            { echo "FAIL: cannot build $name"; exit 1; }
    done
done

start_sim() {
    if [ -n "$SIM_PID" ]; then stop_board "$SIM_PID"; SIM_PID=; fi
    start_board 600 "$WORK/sim.out" "$WORK/sim.err" --clock 20000000 -v
    SIM_PID=$BOARD_PID
    PORT=$BOARD_PORT
}

FAILURES=0
run_openocd() {  # commands... ; output in $WORK/ocd.txt
    openocd_on_board 300 "$PORT" init "$@" >"$WORK/ocd.txt" 2>&1
}
pass() { echo "ok: $1"; }
fail() { echo "FAIL: $1"; FAILURES=$((FAILURES + 1)); }
expect() {  # description, extended regex that the OpenOCD output must contain
    if grep -Eq -- "$2" "$WORK/ocd.txt"; then pass "$1"; else fail "$1 (no match for '$2')"; fi
}
# The PCs OpenOCD reported for its halts and the instructions the board stopped before
# (leaving out the returns from system-speed accesses), in order.
compare_halts() {  # description
    grep -Eo 'target halted in .* state due to [a-z-]+|pc: 0x[0-9a-f]+' "$WORK/ocd.txt" |
        grep -Eo 'pc: 0x[0-9a-f]+' | sed 's/pc: 0x//' >"$WORK/ocd.pcs"
    grep -E 'debug state entered \((breakpoint|watchpoint|debug request)\)' "$WORK/sim.err" |
        sed -E 's/.*next instruction at 0x//' | tr 'A-F' 'a-f' >"$WORK/sim.pcs"
    local halts; halts=$(wc -l <"$WORK/ocd.pcs")
    if [ "$halts" -gt 0 ] && diff -q "$WORK/ocd.pcs" "$WORK/sim.pcs" >/dev/null; then
        pass "$1: $halts halts, each at the PC the board stopped before ($(sort -u "$WORK/ocd.pcs" | wc -l) distinct)"
    else
        fail "$1: OpenOCD's halt PCs differ from the board's log"; diff "$WORK/ocd.pcs" "$WORK/sim.pcs" | head -20
    fi
}

HALTS='for {set i 0} {$i < 50} {incr i} { sleep [expr {1 + $i % 7}]; halt; resume }'
# Halts (and checks) until the loop has stored its done marker, for at most 120 s:
# at the paced 20 MHz the loop takes a few seconds, more when the host is busy.
WAIT_DONE='for {set i 0} {$i < 600} {incr i} { halt; if {[lindex [read_memory 0x40001008 32 1] 0] == 0xd0e} break; resume; sleep 200 }'
for program in count_arm count_thumb; do
    start_sim
    run_openocd halt "load_image $WORK/$program.bin 0x40000000 bin" 'resume 0x40000000' \
        "$HALTS" 'arm7_9 dbgrq enable' "$HALTS" "$WAIT_DONE" halt 'mdw 0x40001000 3'
    compare_halts "$program, default and DBGRQ halts"
    expect "$program: 100 halts and resumes leave the count and sum exact" "^$EXPECTED"
    state=ARM; [ "$program" = count_thumb ] && state=Thumb
    expect "$program: halted in $state state by a watchpoint halt" "halted in $state state due to (breakpoint|debug-request)"
done

# Breakpoints, watchpoints and single steps on the ARM program. The waits poll
# until the core halts, for up to 60 s.
start_sim
run_openocd halt "load_image $WORK/count_arm_short.bin 0x40000000 bin" \
    'bp 0x40000014 4 hw' 'resume 0x40000000' 'wait_halt 60000' 'reg pc' 'reg r0' 'rbp 0x40000014' \
    'bp 0x40000018 4' 'resume' 'wait_halt 60000' 'reg pc' 'reg r0' 'rbp 0x40000018' 'mdw 0x40000018' \
    'step' 'reg pc' 'step' 'reg pc' \
    'wp 0x40001004 4 w' 'resume' 'wait_halt 60000' 'reg pc' 'rwp 0x40001004' 'mdw 0x40001004' \
    'mww 0x40002000 0x12345678' 'mwh 0x40002004 0xabcd' 'mdw 0x40002000 2'
expect "hardware breakpoint stops before the instruction" "^pc \(/32\): 0x40000014"
expect "... with that instruction not yet run" "^r0 \(/32\): $(printf 0x%08x $SHORT_ITERATIONS)"
expect "software breakpoint stops before the next one" "^pc \(/32\): 0x40000018"
expect "... one instruction further on" "^r0 \(/32\): $(printf 0x%08x $((SHORT_ITERATIONS - 1)))"
expect "the software breakpoint's word is restored" "^0x40000018: 1afffffb"
expect "step follows the branch back" "^pc \(/32\): 0x4000000c"
expect "step runs one instruction" "^pc \(/32\): 0x40000010"
expect "data watchpoint stops after the store" "^pc \(/32\): 0x40000028"
expect "... which has written memory" "^0x40001004: $(printf %08x $(sum_of $SHORT_ITERATIONS))"
expect "mww and mwh read back" "^0x40002000: 12345678 0000abcd"
compare_halts "breakpoint, step and watchpoint halts"

# The same on the Thumb program.
start_sim
run_openocd halt "load_image $WORK/count_thumb_short.bin 0x40000000 bin" \
    'bp 0x40000012 2 hw' 'resume 0x40000000' 'wait_halt 60000' 'reg pc' 'reg r0' 'rbp 0x40000012' \
    'bp 0x40000014 2' 'resume' 'wait_halt 60000' 'reg pc' 'reg r0' 'rbp 0x40000014' 'mdh 0x40000014' \
    'step' 'reg pc' 'step' 'reg pc' \
    'wp 0x40001004 4 w' 'resume' 'wait_halt 60000' 'reg pc' 'rwp 0x40001004' 'mdw 0x40001004'
expect "Thumb hardware breakpoint" "^pc \(/32\): 0x40000012"
expect "... before the SUBS" "^r0 \(/32\): $(printf 0x%08x $SHORT_ITERATIONS)"
expect "Thumb software breakpoint" "^pc \(/32\): 0x40000014"
expect "... after it" "^r0 \(/32\): $(printf 0x%08x $((SHORT_ITERATIONS - 1)))"
expect "the Thumb breakpoint's halfword is restored" "^0x40000014: d1fb"
expect "Thumb step follows the branch back" "^pc \(/32\): 0x4000000e"
expect "Thumb step runs one instruction" "^pc \(/32\): 0x40000010"
expect "Thumb data watchpoint stops after the store" "^pc \(/32\): 0x4000001c"
expect "... which has written memory" "^0x40001004: $(printf %08x $(sum_of $SHORT_ITERATIONS))"
compare_halts "Thumb breakpoint, step and watchpoint halts"

if [ "$FAILURES" -ne 0 ]; then
    echo "--- last OpenOCD output"; tail -60 "$WORK/ocd.txt"; exit 1
fi
echo "all OpenOCD program checks passed"
