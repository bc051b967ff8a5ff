#!/bin/bash
# End-to-end check of the AT91SAM7S256-class chip (--chip at91sam7s256) against OpenOCD's
# own target/at91sam7sx.cfg, unchanged (only the adapter lines and -c commands added): its
# reset-init script, the at91sam7 flash driver (probe, info, lock bits, GPNVM bits, erase,
# write_image erase, verify_image), then `reset run` of a gcc-built flash program that
# counts PIT interrupts taken through the AIC and reports them on the DBGU.
# Status 77 (skipped) without openocd or the program.
# Usage: openocd_sam7_e2e.sh path/to/quillox-sim path/to/sam7s_pit_count.elf
set -u
SIM=$1
PROGRAM=$2
command -v openocd >/dev/null || { echo "openocd not found: skipped"; exit 77; }
[ -f "$PROGRAM" ] || { echo "$PROGRAM not built: skipped"; exit 77; }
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
run_openocd() {  # commands... ; output in $WORK/ocd.txt, status in $OCD_STATUS
    local commands=()
    for c in "$@"; do commands+=(-c "$c"); done
    timeout 180 openocd -c 'adapter driver remote_bitbang' -c 'remote_bitbang host 127.0.0.1' \
        -c "remote_bitbang port $BOARD_PORT" -c 'transport select jtag' \
        -f target/at91sam7sx.cfg "${commands[@]}" -c shutdown >"$WORK/ocd.txt" 2>&1
    OCD_STATUS=$?
}

start_board 400 "$WORK/sim.out" "$WORK/sim.err" --chip at91sam7s256 --uart "$WORK/uart.txt"
SIM_PID=$BOARD_PID

TICKS=0x$(arm-none-eabi-nm "$PROGRAM" 2>/dev/null | awk '$3 == "pit_ticks" { print $1 }')
[ "$TICKS" != 0x ] || TICKS=0x00200000  # the first .bss word

# Probe, lock bits and GPNVM bits.
run_openocd init 'reset init' 'flash probe 0' 'flash info 0' 'flash protect 0 1 2 on' 'flash info 0' \
    'flash protect 0 1 2 off' 'at91sam7 gpnvm 1 set' 'flash info 0' 'at91sam7 gpnvm 1 clear' 'flash info 0'
expect "IDCODE" "tap/device found: 0x3f0f0f0f"
expect "reset init halts" "target halted in ARM state due to debug-request|target halted in ARM state due to breakpoint"
expect "the chip identified from DBGU_CIDR" "Chip is AT91SAM7S256"
expect "CIDR, ARM7TDMI, 256 KiB" "Cidr: 0x270b0940 \| Arch: 0x0070 \| Eproc: ARM7TDMI \| Version: 0x000 \| Flashsize: 0x00040000"
expect "the clock from reset-init's PLL settings" "Master clock \(estimated\): 48054 kHz \| External clock: 18432 kHz"
expect "flash probed at 0x100000" "flash 'at91sam7' found at 0x00100000"
expect "256-byte pages, 16 lock regions, none locked" "Pagesize: 256 bytes \| Lockbits\(16\): 0 0x0000"
expect "two lock regions locked" "Lockbits\(16\): 2 0x0006"
expect "GPNVM bit 1 set" "Nvmbits\(2\): 1 0x2"
expect "GPNVM bit 1 cleared" "Securitybit: 0 \| Nvmbits\(2\): 0 0x0"
if grep -q "Operation Abort" "$WORK/ocd.txt"; then fail "the EFC reported an error"; cat "$WORK/ocd.txt"; fi

# Erase, write, verify, run.
run_openocd init 'reset halt' 'flash probe 0' 'flash erase_sector 0 0 15' 'mdw 0x00100000 4' 'mdw 0x00000000 4' \
    "flash write_image erase $PROGRAM" "verify_image $PROGRAM" 'reset run'
expect "reset halt" "target halted in ARM state"
expect "erase of the whole bank" "erased sectors 0 through 15 on flash bank 0"
expect "the bank reads erased" "^0x00100000: ffffffff ffffffff ffffffff ffffffff"
expect "and so does its mirror at 0" "^0x00000000: ffffffff ffffffff ffffffff ffffffff"
expect "the program written" "wrote [0-9]+ bytes from file .*sam7s_pit_count.elf"
expect "and verified" "verified [0-9]+ bytes"
if grep -Eq "Operation Abort|checksum mismatch|diff [0-9]" "$WORK/ocd.txt"; then
    fail "errors in the flash session"; cat "$WORK/ocd.txt"; fi

# The program runs from flash after reset: its interrupt handler counts and DBGU reports.
sleep 2
run_openocd init halt "mdw $TICKS" resume
FIRST=$(awk -v a="$TICKS" 'tolower($1) ~ /^0x/ && $1 ~ substr(a, 3) ":" { print $2 }' "$WORK/ocd.txt" | head -n1)
sleep 1
run_openocd init halt "mdw $TICKS" 'reg pc' resume
SECOND=$(awk -v a="$TICKS" 'tolower($1) ~ /^0x/ && $1 ~ substr(a, 3) ":" { print $2 }' "$WORK/ocd.txt" | head -n1)
if [ -n "$FIRST" ] && [ -n "$SECOND" ] && [ $((16#$SECOND)) -gt $((16#$FIRST)) ] && [ $((16#$FIRST)) -gt 0 ]; then
    ok "the PIT interrupt counts ($((16#$FIRST)), then $((16#$SECOND)))"
else fail "the PIT interrupt count did not grow ('$FIRST', then '$SECOND')"; cat "$WORK/ocd.txt"; fi
expect "halted in the program in flash" "^pc \(/32\): 0x001[0-9a-f]{5}"
if grep -q "^SAM7 PIT count$" "$WORK/uart.txt" && grep -q "^tick 10$" "$WORK/uart.txt"; then
    ok "the DBGU output: $(head -c 60 "$WORK/uart.txt" | tr '\n' ' ')"
else fail "the DBGU output: '$(head -c 200 "$WORK/uart.txt")'"; fi

if [ "$FAILURES" -ne 0 ]; then
    echo "--- last OpenOCD output"; cat "$WORK/ocd.txt"; echo "--- DBGU"; cat "$WORK/uart.txt"; echo "--- board log"; tail -n 20 "$WORK/sim.err"; exit 1
fi
echo "all AT91SAM7S checks passed"
