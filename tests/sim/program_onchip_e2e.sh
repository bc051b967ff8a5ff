#!/bin/bash
# PROGRAM on quillox-sim's LPC2148 and AT91SAM7S256 models with their board files:
# a gcc-built flash program written and run after the reset (it prints on the UART);
# the same image again rewrites nothing; one changed byte rewrites one sector or page;
# a link cut in the middle of a write gives a clear message and a failure, and the next
# PROGRAM finishes and verifies; OpenOCD's verify_image (when installed) agrees with
# the flash quillox wrote, and quillox finds an image OpenOCD's own driver wrote equal; an
# image in no writable region is refused with nothing written;
# GDB's load (when gdb-multiarch is installed) programs both chips' flash through vFlash.
# Usage: program_onchip_e2e.sh quillox-sim quillox lpc2148-sources sam7s_pit_count.elf cut_link_proxy.py
# Exits 77 (skipped) without arm-none-eabi-gcc or python3.
set -u
SIM=$(realpath "$1")
QUILLOX=$(realpath "$2")
LPC_SOURCES=$(realpath "$3")
SAM7_ELF=$(realpath "$4")
CUT_PROXY=$(realpath "$5")
BOARDS=$(realpath "$(dirname "$0")/../../boards")
. "$(dirname "$0")/../support/board.sh"
for tool in arm-none-eabi-gcc python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool not found"; exit 77; }
done
[ -f "$SAM7_ELF" ] || { echo "SKIP: $SAM7_ELF not built"; exit 77; }
. "$(dirname "$0")/../support/e2e_checks.sh"

start_sim() {  # chip
    [ -n "$SIM_PID" ] && stop_board "$SIM_PID"
    : >uart.txt
    start_board 600 sim.out sim.err --chip "$1" --uart uart.txt
    SIM_PID=$BOARD_PID
}
program() {  # board, words...; messages in err.txt, status in $STATUS
    local board=$1
    shift
    timeout 300 "$QUILLOX" -q -b "$board" -a "tcp:127.0.0.1:$BOARD_PORT" PROGRAM "$@" >/dev/null 2>err.txt
    STATUS=$?
}

# A link cut in the middle: the link is closed after $4 bytes from quillox, once some
# sectors or pages are written. $1 board, $2 image, $3 unit name, $4 bytes.
cut_link_then_finish() {
    program_through_cut_link "$4" -b "$1" PROGRAM "$2"
    status_is "$1: a link cut while programming fails" 255
    expect "$1: the message names the lost link, the address, and says to run again" err.txt \
        'link to the adapter was lost; stopped in the (sector|page) at 0x[0-9A-F]{8} after [0-9]+ of the [0-9]+ that differ, so PROGRAM again goes on from there'
    program "$1" "$2" verify
    status_is "$1: the next PROGRAM finishes and verifies" 0
    expect "$1: it writes only what the cut run left" err.txt "Flash bank flash: [0-9]+ of the image's [0-9]+ $3 differed"
    if grep -Eq "Flash bank flash: ([0-9]+) of the image's \1 " err.txt; then
        fail "$1: the second run rewrote everything: $(cat err.txt)"
    fi
}

# An image OpenOCD wrote with its own flash driver reads back equal: PROGRAM of the same
# image finds nothing to write. $1 board, $2 OpenOCD target file, $3 image, $4 address.
openocd_writes_then_quillox_reads() {
    if ! command -v openocd >/dev/null; then echo "skip: openocd not found ($1 write_image)"; return; fi
    head -c 65536 /dev/urandom >"$3"
    timeout 300 openocd -c 'adapter driver remote_bitbang' -c 'remote_bitbang host 127.0.0.1' \
        -c "remote_bitbang port $BOARD_PORT" -c 'gdb_port disabled' -c 'telnet_port disabled' -c 'tcl_port disabled' \
        -f "$2" -c init -c halt -c "flash write_image erase $3 $4 bin" -c shutdown >ocd.txt 2>&1
    expect "$1: OpenOCD's own driver writes an image" ocd.txt 'wrote 65536 bytes'
    program "$1" "$3@$4" verify
    status_is "$1: quillox verifies what OpenOCD wrote" 0
    expect "$1: and finds every $5 equal" err.txt "all [0-9]+ $5 of the image already hold it; nothing written"
}

# --- LPC2148: the timer program, built without its vector checksum: PROGRAM puts it in.
arm-none-eabi-gcc -mcpu=arm7tdmi -marm -O2 -nostdlib -nostartfiles -DNO_CHECKSUM -T "$LPC_SOURCES/flash.ld" \
    "$LPC_SOURCES/start.S" "$LPC_SOURCES/timer_count.c" -lgcc -o timer.elf || { echo "FAIL: cannot build"; exit 1; }
start_sim lpc2148
program lpc2148 timer.elf verify reset
status_is "lpc2148: PROGRAM verify reset" 0
expect "lpc2148: the vector checksum is put in and said" err.txt 'Vector checksum 0x[0-9A-F]{8} put into the image at 0x00000014'
expect "lpc2148: one sector written" err.txt "Flash bank flash: 1 of the image's 1 sectors differed: erased and written"
sleep 0.5
expect "lpc2148: after the reset the program runs and prints" uart.txt '^ticks 0x[0-9A-F]{8}$'
program lpc2148 timer.elf
expect "lpc2148: the same image again writes nothing" err.txt "all 1 sectors of the image already hold it; nothing written"
if command -v openocd >/dev/null; then
    timeout 120 openocd -c 'adapter driver remote_bitbang' -c 'remote_bitbang host 127.0.0.1' \
        -c "remote_bitbang port $BOARD_PORT" -c 'gdb_port disabled' -c 'telnet_port disabled' -c 'tcl_port disabled' \
        -f target/lpc2148.cfg -c init -c halt -c 'mww 0xE01FC040 1' -c 'verify_image timer.elf' -c shutdown >ocd.txt 2>&1
    # The image's word at 0x14 is not the checksum: OpenOCD's verify sees exactly that one word differ.
    expect "lpc2148: OpenOCD's verify_image finds only the checksum word changed" ocd.txt \
        'diff 0 address 0x0000001[4-7]'
    if grep -Eq 'diff [0-9]+ address 0x000000(0[0-9a-f]|1[0-38-9a-f]|[2-9a-f][0-9a-f])' ocd.txt; then
        fail "lpc2148: OpenOCD finds other bytes different: $(grep diff ocd.txt | head -3)"
    fi
else
    echo "skip: openocd not found (verify_image)"
fi

# 128 KiB of data: one changed byte rewrites one sector; a cut link; verify; refusals.
head -c 131072 /dev/urandom >data.bin
program lpc2148 data.bin@0x10000 verify
status_is "lpc2148: 128 KiB binary at 0x10000" 0
expect "lpc2148: its four 32 KiB sectors written" err.txt "4 of the image's 4 sectors differed"
printf '\x5a' | dd of=data.bin bs=1 seek=70000 conv=notrunc status=none
program lpc2148 data.bin@0x10000 verify
expect "lpc2148: one changed byte rewrites one sector" err.txt "1 of the image's 4 sectors differed"
head -c 131072 /dev/urandom >data.bin
cut_link_then_finish lpc2148 data.bin@0x10000 sectors 2500000
openocd_writes_then_quillox_reads lpc2148 target/lpc2148.cfg data.bin 0x10000 sectors
mkdir -p alone
cp "$QUILLOX" alone/quillox
timeout 60 alone/quillox -q -b "$BOARDS/lpc2148.toml" -a "tcp:127.0.0.1:$BOARD_PORT" PROGRAM data.bin@0x10000 >/dev/null 2>err.txt
STATUS=$?
status_is "lpc2148 without the stub: refused" 255
expect "lpc2148 without the stub: said where it is looked for" err.txt 'no on-chip flash stub \(agent/quillox-onchip.bin beside quillox\)'
printf 'x' >small.bin
program lpc2148 small.bin@0x7FFFD000
status_is "lpc2148: an image in the boot block (rom) is refused" 255
expect "lpc2148: the refusal names the region" err.txt "lie in the rom region boot_block, which PROGRAM does not write; nothing was written"
program lpc2148 small.bin@0x30000000
expect "lpc2148: an image in no region is refused" err.txt "0x30000000 lie in no region of the board lpc2148"
# A board file that claims RAM where the chip has none: verify reads back what was not
# kept, and the run ends with status 2.
{ cat "$BOARDS/lpc2148.toml"; printf '[[region]]\nname = "phantom"\nstart = 0x30000000\nsize = 0x1000\nkind = "ram"\n'; } \
    >phantom.toml
head -c 4096 data.bin >page.bin
timeout 60 "$QUILLOX" -q -b ./phantom.toml -a "tcp:127.0.0.1:$BOARD_PORT" PROGRAM page.bin@0x30000000 verify \
    >/dev/null 2>err.txt
STATUS=$?
status_is "lpc2148: a verify that fails gives status 2" 2
expect "lpc2148: and says what differs" err.txt "PROGRAM verify failed: 1 RAM part read back different"

# --- AT91SAM7S256: the PIT program from flash.
start_sim at91sam7s256
program at91sam7s256 "$SAM7_ELF" verify reset gpnvm=1
status_is "at91sam7s256: PROGRAM verify reset gpnvm=1" 0
expect "at91sam7s256: its pages written" err.txt "Flash bank flash: [0-9]+ of the image's [0-9]+ pages differed"
expect "at91sam7s256: GPNVM bit 1 set" err.txt "GPNVM bit 1 set"
sleep 1
expect "at91sam7s256: after the reset the program counts on the DBGU" uart.txt 'tick [0-9]+'
if command -v openocd >/dev/null; then
    timeout 120 openocd -c 'adapter driver remote_bitbang' -c 'remote_bitbang host 127.0.0.1' \
        -c "remote_bitbang port $BOARD_PORT" -c 'transport select jtag' -f target/at91sam7sx.cfg \
        -c init -c halt -c "verify_image $SAM7_ELF" -c shutdown >ocd.txt 2>&1
    expect "at91sam7s256: OpenOCD's verify_image agrees" ocd.txt 'verified [0-9]+ bytes'
fi
# A changed function: one build returns 1, the other 2; the 4 KiB table after the code is
# the same in both, so only the page holding the function is written again.
for value in 1 2; do
    printf 'const unsigned table[1024] = {%s};\nunsigned f(void) { return table[5] + %d; }\n' \
        "$(seq -s, 1 1024)" "$value" >f$value.c
    arm-none-eabi-gcc -mcpu=arm7tdmi -O2 -nostdlib -nostartfiles -Wl,-Ttext=0x100000 -Wl,-e,f f$value.c \
        -o f$value.elf || { echo "FAIL: cannot build f$value.elf"; exit 1; }
done
program at91sam7s256 f1.elf verify
expect "at91sam7s256: a program with a table written" err.txt "Flash bank flash: 17 of the image's 17 pages differed"
program at91sam7s256 f2.elf verify
expect "at91sam7s256: one changed function rewrites one page" err.txt "Flash bank flash: 1 of the image's 17 pages differed"
head -c 32768 /dev/urandom >data7.bin
"$QUILLOX" -q -b at91sam7s256 -a "tcp:127.0.0.1:$BOARD_PORT" SAVE 0xFFFFFF64 0x5A004002 >/dev/null 2>&1  # lock region 1 (page 64)
program at91sam7s256 data7.bin@0x104000 verify
expect "at91sam7s256: the locked region is unlocked and said" err.txt "Lock region 1 \(0x00104000-0x00107FFF\) unlocked to write it"
expect "at91sam7s256: 128 pages written" err.txt "128 of the image's 128 pages differed"
printf '\xa5' | dd of=data7.bin bs=1 seek=1000 conv=notrunc status=none
program at91sam7s256 data7.bin@0x104000 verify
expect "at91sam7s256: one changed byte rewrites one page" err.txt "1 of the image's 128 pages differed"
head -c 131072 /dev/urandom >data7.bin
cut_link_then_finish at91sam7s256 data7.bin@0x104000 pages 6000000
openocd_writes_then_quillox_reads at91sam7s256 target/at91sam7sx.cfg data7.bin 0x104000 pages

# Without the stub beside quillox the SAM7 pages are compared by reading them back; the
# LPC2000 cannot do without it and says so.
mkdir -p alone
cp "$QUILLOX" alone/quillox
printf '\x77' | dd of=data7.bin bs=1 seek=5000 conv=notrunc status=none
timeout 300 alone/quillox -q -b "$BOARDS/at91sam7s256.toml" -a "tcp:127.0.0.1:$BOARD_PORT" PROGRAM data7.bin@0x104000 verify \
    >/dev/null 2>err.txt
STATUS=$?
status_is "at91sam7s256 without the stub: PROGRAM verify" 0
expect "at91sam7s256 without the stub: pages compared by reading them back" err.txt "1 of the image's 256 pages differed"

# --- GDB's load of a flash-linked ELF through vFlash, on a fresh board of each chip.
gdb_load_runs() {  # board, elf, regex the UART shows once it runs
    start_sim "$1"
    "$QUILLOX" -q -b "$1" -a "tcp:127.0.0.1:$BOARD_PORT" GDB 0 >/dev/null 2>gdbserver.txt &
    local server=$! gdb_port=
    for _ in $(seq 100); do
        gdb_port=$(sed -n 's/^Listening for GDB on port \([0-9]*\).*/\1/p' gdbserver.txt)
        [ -n "$gdb_port" ] && break
        sleep 0.05
    done
    timeout 120 gdb-multiarch -q -batch -ex 'set architecture armv4t' -ex "target remote :$gdb_port" \
        -ex 'monitor HALT' -ex load -ex 'monitor RESET' -ex detach "$2" >gdb.txt 2>&1
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    expect "$1: GDB's load writes the program into flash" gdb.txt 'Transfer rate'
    if grep -Eq 'Error|error' gdb.txt; then fail "$1: GDB reported an error: $(grep -Ei error gdb.txt | head -3)"; fi
    sleep 1
    expect "$1: after GDB's load and a reset the program runs" uart.txt "$3"
}
if command -v gdb-multiarch >/dev/null; then
    gdb_load_runs lpc2148 timer.elf '^ticks 0x[0-9A-F]{8}$'
    gdb_load_runs at91sam7s256 "$SAM7_ELF" 'tick [0-9]+'
else
    echo "skip: gdb-multiarch not found (GDB load)"
fi

# --- The default board: RAM is written, and a binary without an address goes to its internal flash.
start_sim quillox
printf 'ABCDEFGH' >ram.bin
timeout 60 "$QUILLOX" -q -a "tcp:127.0.0.1:$BOARD_PORT" PROGRAM ram.bin@0x40000102 verify >/dev/null 2>err.txt
STATUS=$?
status_is "default board: an image in RAM" 0
timeout 60 "$QUILLOX" -q -a "tcp:127.0.0.1:$BOARD_PORT" LOAD 0x40000100 12 STDOUT >load.txt 2>&1
expect "default board: its odd ends merged with the words around them" load.txt '^0x40000100 0x4241[0-9A-F]{4}$'
expect "default board: its whole words written" load.txt '^0x40000104 0x46454443$'
expect "default board: the word after it keeps its high half" load.txt '^0x40000108 0x[0-9A-F]{4}4847$'
timeout 60 "$QUILLOX" -q -a "tcp:127.0.0.1:$BOARD_PORT" PROGRAM ram.bin >/dev/null 2>err.txt
STATUS=$?
status_is "default board: a binary goes to its first flash bank, the internal flash" 0
expect "default board: written through the flash scan chains, counted in pages" err.txt \
    "Flash bank flash: 1 of the image's 1 pages differed: written without an erase"
# Words PROGRAM does not know, and an address for a file that has its own, are usage errors.
while IFS='|' read -r words message; do
    # shellcheck disable=SC2086
    timeout 60 "$QUILLOX" -q -a "tcp:127.0.0.1:$BOARD_PORT" PROGRAM $words >/dev/null 2>err.txt
    STATUS=$?
    status_is "PROGRAM $words: a usage error" 1
    expect "PROGRAM $words: said why" err.txt "$message"
done <<'CASES'
ram.bin bogus|unknown word bogus \(verify, reset, nochecksum, gpnvm=N\)
timer.elf@0x1000|timer.elf holds its own addresses; @addr is for binary files
ram.bin gpnvm=x|gpnvm=x is not a GPNVM bit number
CASES

end_checks
