#!/bin/bash
# PROGRAM into the default board's internal flash (the flash_chains bank, through the
# chip's flash scan chains): an image reads back equal with LOAD; the same image again
# writes no page; a changed byte that only clears bits writes its one page without an
# erase; one that sets a bit back to 1 erases the whole bank and writes every non-blank
# page back, and the bytes outside the image keep their contents; a link cut or a stop
# request in the middle names the page, and the next PROGRAM finishes and verifies; with
# another TAP on the chain the bank is refused.
# Usage: program_chains_e2e.sh quillox-sim quillox cut_link_proxy.py
# Exits 77 (skipped) without python3.
set -u
SIM=$(realpath "$1")
QUILLOX=$(realpath "$2")
CUT_PROXY=$(realpath "$3")
. "$(dirname "$0")/../support/board.sh"
command -v python3 >/dev/null || { echo "SKIP: python3 not found"; exit 77; }
. "$(dirname "$0")/../support/e2e_checks.sh"

program() {  # words...; messages in err.txt, status in $STATUS
    timeout 300 "$QUILLOX" -q -a "tcp:127.0.0.1:$BOARD_PORT" PROGRAM "$@" >/dev/null 2>err.txt
    STATUS=$?
}
flash_holds() {  # description, address, file the flash there must equal
    timeout 120 "$QUILLOX" -q -a "tcp:127.0.0.1:$BOARD_PORT" LOAD "$2" "$(stat -c %s "$3")" ./flash.bin \
        >/dev/null 2>load.txt
    if cmp -s flash.bin "$3"; then pass "$1"; else fail "$1: $(cmp flash.bin "$3" 2>&1 | head -1)"; cat load.txt; fi
}
# Writes the byte given as \xHH ($3) into file $1 at byte offset $2.
poke() { printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }

start_board 600 sim.out sim.err
SIM_PID=$BOARD_PID

# 20 KiB at 0 (a binary goes to the first bank's base): pages 0-79 of the erased flash.
# The byte at 0x1234 is 0xF5 and the 16 at 0x2010 are 0x00, for the changes below.
head -c 20480 /dev/urandom >base.bin
poke base.bin 4660 '\xF5'
dd if=/dev/zero of=base.bin bs=1 seek=8208 count=16 conv=notrunc status=none
program base.bin verify
status_is "a 20 KiB image into the internal flash, with verify" 0
expect "its 80 pages written without an erase" err.txt \
    "Flash bank flash: 80 of the image's 80 pages differed: written without an erase"
flash_holds "LOAD reads the image back" 0 base.bin
timeout 120 "$QUILLOX" -q -a "tcp:127.0.0.1:$BOARD_PORT" KIVOFLASH -r >/dev/null 2>kivo.txt
if cmp -s <(head -c 20480 bin) base.bin; then pass "KIVOFLASH -r reads the image back"; else
    fail "KIVOFLASH -r: $(cmp <(head -c 20480 bin) base.bin 2>&1 | head -1)"; cat kivo.txt; fi

# One page of data far from the rest, which no later image covers.
head -c 256 /dev/urandom >far.bin
program far.bin@0x30000
status_is "a page at 0x30000" 0
expect "one page written" err.txt "Flash bank flash: 1 of the image's 1 pages differed"

program base.bin
status_is "the same image again" 0
expect "the same image again writes nothing" err.txt \
    "Flash bank flash: all 80 pages of the image already hold it; nothing written"

# 0xF5 -> 0x05 only clears bits: the page is programmed over its contents.
poke base.bin 4660 '\x05'
program base.bin
expect "a byte that only clears bits writes its one page, without an erase" err.txt \
    "Flash bank flash: 1 of the image's 80 pages differed: written without an erase"
flash_holds "and the flash holds it" 0 base.bin

# 0x05 -> 0x15 sets a bit back to 1: the whole bank is erased, and its 81 non-blank pages
# (the image's 80 and the page at 0x30000) are written back.
poke base.bin 4660 '\x15'
program base.bin verify
status_is "a byte that sets a bit, with verify" 0
expect "it erases the whole bank and writes every non-blank page back" err.txt \
    "Flash bank flash: 1 of the image's 80 pages differed, and bits that must go back to 1 need its only erase, the whole bank's: erased, 81 pages written back"
flash_holds "the flash holds the changed image" 0 base.bin
flash_holds "the page outside the image keeps its contents through the erase" 0x30000 far.bin

# An image covering part of a page: 16 bytes of 0xFF over the zeros at 0x2010. The rest of
# the page (and of the flash) keeps what base.bin put there.
head -c 16 /dev/zero | tr '\0' '\377' >ones.bin
program ones.bin@0x2010 verify
status_is "16 bytes inside a page" 0
expect "it counts the one page it touches; the erase writes the rest back" err.txt \
    "Flash bank flash: 1 of the image's 1 pages differed, and bits that must go back to 1 need its only erase, the whole bank's: erased, 81 pages written back"
cp base.bin want.bin
dd if=ones.bin of=want.bin bs=1 seek=8208 conv=notrunc status=none
flash_holds "bytes of the page outside the image keep their contents" 0 want.bin
flash_holds "and so does the page at 0x30000" 0x30000 far.bin

# A link cut while the pages are written: the message names the lost link and the page;
# the next PROGRAM writes only what is left and verifies. The flash is erased first, so
# that the 256 pages need no erase of their own.
timeout 120 "$QUILLOX" -q -a "tcp:127.0.0.1:$BOARD_PORT" KIVOFLASH -e >/dev/null 2>&1
head -c 65536 /dev/urandom >cut.bin
program_through_cut_link 3000000 PROGRAM cut.bin
status_is "a link cut while programming the internal flash fails" 255
expect "the message names the lost link, the page, and says to run again" err.txt \
    'link to the adapter was lost at the page at 0x000[0-9A-F]{5} after [0-9]+ of the 256 pages that differ, so PROGRAM again goes on from there'
program cut.bin verify
status_is "the next PROGRAM finishes and verifies" 0
expect "it writes what the cut run left, without an erase" err.txt \
    "Flash bank flash: [0-9]+ of the image's 256 pages differed: written without an erase"
flash_holds "the flash then holds the image" 0 cut.bin

# A stop request (SIGTERM here: a script's background job ignores SIGINT) while the pages
# are written: PROGRAM ends after the page in progress and names where; the next PROGRAM
# writes exactly the pages the first one left.
timeout 120 "$QUILLOX" -q -a "tcp:127.0.0.1:$BOARD_PORT" KIVOFLASH -e >/dev/null 2>&1
head -c 65536 /dev/urandom >stop.bin
mkfifo trace.fifo
"$QUILLOX" -a "tcp:127.0.0.1:$BOARD_PORT" PROGRAM stop.bin >trace.fifo 2>err.txt &
writer=$!
signalled=
while IFS= read -r line; do
    # The trace names each page before its rows are sent.
    if [ -z "$signalled" ] && [[ "$line" == *"programming page 40,"* ]]; then kill -TERM "$writer"; signalled=1; fi
done <trace.fifo
wait "$writer"
STATUS=$?
status_is "a stopped PROGRAM fails" 255
expect "it names the signal and the page, and says to run again" err.txt \
    'stopped by SIGTERM at the page at 0x0000[0-9A-F]{4} after [0-9]+ of the 256 pages that differ, so PROGRAM again goes on from there'
done_pages=$(sed -n 's/.* after \([0-9]*\) of the 256 pages.*/\1/p' err.txt)
program stop.bin verify
status_is "the next PROGRAM finishes and verifies" 0
expect "it writes the pages the stopped run left" err.txt \
    "Flash bank flash: $((256 - ${done_pages:-0})) of the image's 256 pages differed: written without an erase"
flash_holds "the flash then holds the image" 0 stop.bin

# GDB's load goes through the same driver: the sector it erases holds the ELF's bytes and
# 0xFF, and the page at 0x30000, in another sector, keeps its contents.
if command -v gdb-multiarch >/dev/null && command -v arm-none-eabi-objcopy >/dev/null; then
    program far.bin@0x30000
    head -c 3000 /dev/urandom >gdb.bin
    arm-none-eabi-objcopy -I binary -O elf32-littlearm -B arm \
        --rename-section .data=.text,alloc,load,contents,code gdb.bin gdb.elf
    start_gdb_server server.err -q -a "tcp:127.0.0.1:$BOARD_PORT"
    timeout 120 gdb-multiarch -q -batch -ex "target remote :$GDB_PORT" -ex load -ex detach gdb.elf >gdb.txt 2>&1
    kill -INT "$SERVER_PID" 2>/dev/null
    wait "$SERVER_PID" 2>/dev/null
    SERVER_PID=
    expect "GDB loads the ELF into the internal flash" gdb.txt "Start address 0x0+, load size 3000"
    # The detach let the core run from the image's entry.
    timeout 60 "$QUILLOX" -q -a "tcp:127.0.0.1:$BOARD_PORT" HALT >/dev/null 2>&1
    head -c 32768 /dev/zero | tr '\0' '\377' >sector0.bin
    dd if=gdb.bin of=sector0.bin conv=notrunc status=none
    flash_holds "the flash holds the ELF's bytes and 0xFF in the rest of the erased sector" 0 sector0.bin
    flash_holds "the page in another sector keeps its contents" 0x30000 far.bin
fi

# With another TAP on the chain (its BYPASS bit would widen every frame), PROGRAM refuses
# the bank and says so.
stop_board "$SIM_PID"
SIM_PID=
cat >chain.toml <<'BOARD'
name = "chain-before-chip"
description = "quillox-sim behind a BYPASS-only device"
[[jtag.tap]]
name = "pre"
ir_length = 2
[[jtag.tap]]
name = "arm7"
ir_length = 4
idcode = 0x3F0F0F0F
arm7tdmi = true
[[region]]
name = "flash"
start = 0x00000000
size = 0x40000
kind = "flash"
[[region]]
name = "ram"
start = 0x40000000
size = 0x10000
kind = "ram"
[[flash]]
name = "flash"
base = 0x00000000
size = 0x40000
driver = "flash_chains"
sectors = [[0x8000, 8]]
[work_area]
address = 0x40000000
size = 0x10000
BOARD
start_board 120 sim.out sim.err --chain 'bypass:2,chip'
SIM_PID=$BOARD_PID
timeout 120 "$QUILLOX" -q -a "tcp:127.0.0.1:$BOARD_PORT" -b ./chain.toml PROGRAM far.bin >/dev/null 2>err.txt
STATUS=$?
status_is "PROGRAM into the chain-programmed bank with another TAP on the chain fails" 255
expect "it says why, and that nothing was written" err.txt \
    'flash bank "flash" is programmed through the chip.s flash scan chains, which need the ARM7TDMI alone on the chain.*nothing was written'

end_checks
