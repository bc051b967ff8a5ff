#!/bin/bash
# PROGRAM into the default board's NOR flash bank (the flash agent): an image reads back
# equal with LOAD; the same image again rewrites no sector; one changed byte rewrites one;
# the bytes of a rewritten sector that the image does not give keep their contents; a
# link cut in the middle names the sector, and the next PROGRAM finishes and verifies.
# Usage: program_nor_e2e.sh quillox-sim quillox cut_link_proxy.py
# Exits 77 (skipped) without python3 or the flash agent beside quillox.
set -u
SIM=$(realpath "$1")
QUILLOX=$(realpath "$2")
CUT_PROXY=$(realpath "$3")
. "$(dirname "$0")/../support/board.sh"
command -v python3 >/dev/null || { echo "SKIP: python3 not found"; exit 77; }
[ -f "$(dirname "$QUILLOX")/agent/quillox-agent.bin" ] || { echo "SKIP: no flash agent beside quillox"; exit 77; }
. "$(dirname "$0")/../support/e2e_checks.sh"

program() {  # words...; messages in err.txt, status in $STATUS
    timeout 300 "$QUILLOX" -q -a "tcp:127.0.0.1:$BOARD_PORT" PROGRAM "$@" >/dev/null 2>err.txt
    STATUS=$?
}
flash_holds() {  # description, file the first 64 KiB of the NOR must equal
    timeout 120 "$QUILLOX" -q -a "tcp:127.0.0.1:$BOARD_PORT" LOAD 0x80000000 65536 ./nor.bin >/dev/null 2>load.txt
    if cmp -s nor.bin "$2"; then pass "$1"; else fail "$1: $(cmp nor.bin "$2" 2>&1 | head -1)"; cat load.txt; fi
}
# Writes $3 bytes of file $2 over file $1 at byte offset $4.
patch_at() { dd if="$2" of="$1" bs=1 seek="$4" count="$3" conv=notrunc status=none; }

start_board 600 sim.out sim.err
SIM_PID=$BOARD_PID

# The first 64 KiB of the NOR are its sectors 0-3: 16 KiB, 8 KiB, 8 KiB, 32 KiB.
head -c 65536 /dev/urandom >base.bin
program base.bin@0x80000000
status_is "a 64 KiB image into the NOR" 0
expect "its four sectors written and counted" err.txt "Flash bank nor: 4 of the image's 4 sectors differed: erased and written"
flash_holds "LOAD reads the image back" base.bin

# 40 KiB from 0x80002000 cover the upper half of sector 0, sectors 1 and 2 and the lower
# quarter of sector 3: the rest of sectors 0 and 3 keeps what base.bin put there.
head -c 40960 /dev/urandom >part.bin
program part.bin@0x80002000 verify
status_is "an image covering parts of sectors, with verify" 0
expect "the four sectors it touches rewritten" err.txt "Flash bank nor: 4 of the image's 4 sectors differed"
cp base.bin want.bin
patch_at want.bin part.bin 40960 8192
flash_holds "bytes outside the image keep their contents; the image's bytes are written" want.bin

program part.bin@0x80002000
status_is "the same image again" 0
expect "the same image again rewrites nothing" err.txt "Flash bank nor: all 4 sectors of the image already hold it; nothing written"

# One byte changed at 0x80007000, in sector 2.
printf '\x5A' >byte.bin
cmp -s <(dd if=part.bin bs=1 skip=20480 count=1 status=none) byte.bin && printf '\xA5' >byte.bin
patch_at part.bin byte.bin 1 20480
program part.bin@0x80002000
expect "one changed byte rewrites one sector" err.txt "Flash bank nor: 1 of the image's 4 sectors differed: erased and written"
patch_at want.bin byte.bin 1 28672
flash_holds "and the flash holds it" want.bin

# A link cut while the agent writes: the message names the lost link and the sector; the
# next PROGRAM writes only what is left and verifies. The cut comes after about 2.2 MB
# from quillox: past the work area's save and the agent's start (about 1.3 MB), inside
# the four sectors' streams (about 0.35 MB each), before the work area is put back.
head -c 65536 /dev/urandom >cut.bin
program_through_cut_link 2200000 PROGRAM cut.bin@0x80000000
status_is "a link cut while programming the NOR fails" 255
expect "the message names the lost link, the sector, and says to run again" err.txt \
    'link to the adapter was lost; stopped in the sector at 0x800[0-9A-F]{5} after [0-9]+ of the 4 that differ, so PROGRAM again goes on from there'
program cut.bin@0x80000000 verify
status_is "the next PROGRAM finishes and verifies" 0
expect "it writes what the cut run left" err.txt "Flash bank nor: [1-4] of the image's 4 sectors differed"
flash_holds "the flash then holds the image" cut.bin

end_checks
