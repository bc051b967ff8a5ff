#!/bin/bash
# OpenOCD 0.12 as referee on quillox-sim --chip lpc2148, with its own target/lpc2148.cfg and
# lpc2000 flash driver, nothing added but the adapter lines and -c commands: reset halt,
# flash probe/info/erase_sector, flash write_image erase of a gcc-built flash program,
# verify_image, reset run. The program counts Timer0 match interrupts taken through the
# VIC, calls IAP itself, and reports on UART0 (--uart FILE); its counter must move between
# two halts. The same image without the vector checksum, placed in flash by --image, leaves
# the core in the boot loader; written by OpenOCD, whose calc_checksum fixes the word at
# 0x14, it runs.
# Usage: openocd_lpc2148_e2e.sh path/to/quillox-sim path/to/programs/lpc2148
# Exits 77 (skipped) without openocd or arm-none-eabi-gcc.
set -u
SIM=$1
SOURCES=$2
. "$(dirname "$0")/../support/board.sh"
for tool in arm-none-eabi-gcc arm-none-eabi-nm openocd; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool not found"; exit 77; }
done
WORK=$(mktemp -d)
SIM_PID=
cleanup() {
    if [ -n "$SIM_PID" ]; then stop_board "$SIM_PID"; fi
    rm -rf "$WORK"
}
trap cleanup EXIT

for variant in with_checksum:"" no_checksum:-DNO_CHECKSUM; do
    name=${variant%%:*}
    arm-none-eabi-gcc -mcpu=arm7tdmi -marm -O2 -nostdlib -nostartfiles ${variant#*:} -T "$SOURCES/flash.ld" \
        "$SOURCES/start.S" "$SOURCES/timer_count.c" -lgcc -o "$WORK/$name.elf" ||
        { echo "FAIL: cannot build $name"; exit 1; }
done
TICKS=0x$(arm-none-eabi-nm "$WORK/with_checksum.elf" | awk '$3 == "ticks" { print $1 }')

FAILURES=0
pass() { echo "ok: $1"; }
fail() { echo "FAIL: $1"; FAILURES=$((FAILURES + 1)); }
expect() {  # description, file, extended regex the file must contain
    if grep -Eq -- "$3" "$2"; then pass "$1"; else fail "$1 (no match for '$3' in $(basename "$2"))"; fi
}
start_sim() {  # quillox-sim options...
    if [ -n "$SIM_PID" ]; then stop_board "$SIM_PID"; SIM_PID=; fi
    : >"$WORK/uart.txt"
    start_board 600 "$WORK/sim.out" "$WORK/sim.err" --chip lpc2148 --uart "$WORK/uart.txt" -v "$@"
    SIM_PID=$BOARD_PID
}
# No GDB, telnet or Tcl listeners: tests running side by side would clash on their ports.
run_openocd() {  # commands...; output in $WORK/ocd.txt
    local commands=()
    for c in "$@"; do commands+=(-c "$c"); done
    timeout 300 openocd -c 'adapter driver remote_bitbang' -c 'remote_bitbang host 127.0.0.1' \
        -c "remote_bitbang port $BOARD_PORT" -c 'gdb_port disabled' -c 'telnet_port disabled' \
        -c 'tcl_port disabled' -f target/lpc2148.cfg "${commands[@]}" -c shutdown \
        >"$WORK/ocd.txt" 2>&1
}
# Two halts apart in time: the counter's values, one a line.
counter_values() { grep -Eio "^$TICKS: [0-9a-f]{8}" "$WORK/ocd.txt" | awk '{ print $2 }'; }

# 1. Programming and running through OpenOCD's lpc2000 driver. On silicon the boot loader
# leaves MEMMAP at user flash once it runs the program; a halt at the reset vector comes
# before that, so the vectors at 0 are still the boot block's until MEMMAP is written.
start_sim
run_openocd init 'reset halt' 'flash probe 0' 'flash info 0' 'flash erase_sector 0 0 26' \
    "flash write_image erase $WORK/with_checksum.elf" 'mww 0xE01FC040 1' "verify_image $WORK/with_checksum.elf" \
    'reset run' 'sleep 300' halt "mdw $TICKS" resume 'sleep 300' halt "mdw $TICKS" reg pc
expect "the TAP answers with the LPC2148's IDCODE" "$WORK/ocd.txt" 'tap/device found: 0x4f1f0f0f'
expect "flash probe finds the bank" "$WORK/ocd.txt" "flash 'lpc2000' found at 0x00000000"
expect "flash info lists the 27 sectors, 4/32/4 KiB" "$WORK/ocd.txt" '# 26: 0x0007c000 \(0x1000 4kB\)'
expect "flash info names sector 8 as 32 KiB" "$WORK/ocd.txt" '#  8: 0x00008000 \(0x8000 32kB\)'
expect "the sectors are erased through IAP" "$WORK/ocd.txt" 'erased sectors 0 through 26 on flash bank 0'
expect "write_image writes the program" "$WORK/ocd.txt" 'wrote [0-9]+ bytes from file'
expect "verify_image finds flash equal to the image" "$WORK/ocd.txt" 'verified [0-9]+ bytes'
if grep -Eq 'checksum mismatch|diff [0-9]|Error' "$WORK/ocd.txt"; then
    fail "OpenOCD reported an error: $(grep -E 'checksum mismatch|diff [0-9]|Error' "$WORK/ocd.txt" | head -5)"
fi
mapfile -t values < <(counter_values)
if [ "${#values[@]}" -eq 2 ] && [ $((16#${values[1]})) -gt $((16#${values[0]})) ] && [ $((16#${values[0]})) -gt 0 ]; then
    pass "the Timer0 interrupt counter moves (${values[0]} -> ${values[1]})"
else
    fail "the Timer0 interrupt counter does not move: ${values[*]:-none}"
fi
expect "the program's UART0 output is seen" "$WORK/uart.txt" '^ticks 0x[0-9A-F]{8}$'
expect "IAP called by the program: part ID" "$WORK/uart.txt" 'IAP part id status 0x00000000 id 0x0402FF25'
expect "IAP called by the program: prepare, erase, blank, copy needing prepare, compare" "$WORK/uart.txt" \
    'IAP prepare 0x00000000 erase 0x00000000 blank 0x00000000 unprepared copy 0x00000009 copy 0x00000000 compare 0x00000000 not blank 0x00000008 word 0xA5000007'
expect "the board's log shows the boot loader's check passing" "$WORK/sim.err" 'boot loader: valid user code'

# 2. The image without the checksum, placed in flash as a programmer would: after a reset
# the boot loader keeps the core, and the program never prints.
start_sim --image "$WORK/no_checksum.elf"
run_openocd init 'reset run' 'sleep 300' halt 'reg pc'
expect "without the checksum the core stays in the boot loader" "$WORK/ocd.txt" 'pc \(/32\): 0x7fffd040'
if [ -s "$WORK/uart.txt" ]; then fail "the program ran without a valid checksum"; else pass "no UART output from the program"; fi
expect "the board's log names the failed check" "$WORK/sim.err" 'boot loader: no valid user code'

# 3. The same image written by OpenOCD: calc_checksum puts the sum in and it runs.
start_sim
run_openocd init 'reset halt' "flash write_image erase $WORK/no_checksum.elf" 'reset run' 'sleep 300'
expect "OpenOCD's calc_checksum warns about the image's vector word" "$WORK/ocd.txt" 'checksum in image .* different from calculated'
expect "with the checksum OpenOCD wrote, the program runs" "$WORK/uart.txt" '^ticks 0x[0-9A-F]{8}$'

if [ "$FAILURES" -ne 0 ]; then
    echo "--- last OpenOCD output"; tail -40 "$WORK/ocd.txt"
    echo "--- board log (tail)"; tail -20 "$WORK/sim.err"
    exit 1
fi
echo "PASS"
