#!/bin/bash
# The external NOR flash with OpenOCD as referee. First the gcc-built NOR program
# (tests/programs/nor.c, ARM and Thumb builds), loaded with --image and run as fast as the
# host allows, identifies, erases and programs the part; OpenOCD halts the core and reads
# its results and the programmed words back with mdw. Then OpenOCD's own cfi flash driver
# probes the part (through its table of known parts for the default identifier, through
# the CFI query for one it does not know), erases a sector and writes an image with its
# on-target algorithm, and verifies it.
# Usage: openocd_nor_e2e.sh path/to/quillox-sim path/to/built/programs
set -u
SIM=$1
PROGRAMS=$2
. "$(dirname "$0")/../support/board.sh"
WORK=$(mktemp -d)
SIM_PID=
cleanup() {
    if [ -n "$SIM_PID" ]; then stop_board "$SIM_PID"; fi
    rm -rf "$WORK"
}
trap cleanup EXIT

start_sim() {  # quillox-sim arguments
    if [ -n "$SIM_PID" ]; then stop_board "$SIM_PID"; SIM_PID=; fi
    start_board 300 "$WORK/sim.out" "$WORK/sim.err" "$@"
    SIM_PID=$BOARD_PID
    PORT=$BOARD_PORT
}

run_openocd() {  # commands after init; output in $WORK/ocd.txt
    openocd_on_board 120 "$PORT" \
        'chip.cpu configure -work-area-phys 0x40008000 -work-area-size 0x4000 -work-area-backup 0' \
        'flash bank nor cfi 0x80000000 0x200000 2 2 chip.cpu' init "$@" >"$WORK/ocd.txt" 2>&1
}

FAILURES=0
pass() { echo "ok: $1"; }
fail() { echo "FAIL: $1"; FAILURES=$((FAILURES + 1)); }
expect() {  # description, extended regex the OpenOCD output must contain
    if grep -Eq -- "$2" "$WORK/ocd.txt"; then pass "$1"; else fail "$1 (no match for '$2')"; cat "$WORK/ocd.txt"; fi
}

# The sector layout of the 2 MiB bottom-boot part, as flash info lists it.
expect_layout() {  # what
    expect "$1: sector 0 16 KiB" '#  0: 0x00000000 \(0x4000 16kB\)'
    expect "$1: sector 2 8 KiB" '#  2: 0x00006000 \(0x2000 8kB\)'
    expect "$1: sector 3 32 KiB" '#  3: 0x00008000 \(0x8000 32kB\)'
    expect "$1: sector 4 64 KiB" '#  4: 0x00010000 \(0x10000 64kB\)'
    expect "$1: 35 sectors, the last at 0x1F0000" '# 34: 0x001f0000 \(0x10000 64kB\)'
    if grep -q '# 35:' "$WORK/ocd.txt"; then fail "$1: more than 35 sectors"; fi
}

for program in nor_arm nor_thumb; do
    start_sim --clock 0 --image "$PROGRAMS/$program.elf"
    sleep 0.5
    # word[5], the erase's poll count, depends on the polling loop; the rest is fixed.
    run_openocd halt 'mdw 0x40000000 11' 'mdw 0x80010000 2' 'mdw 0x800101fc 2' \
        'flash probe 0' 'flash info 0'
    expect "$program: done, checks passed, identifiers, QRY, 35 sectors, sector 4 at 0x10000" \
        '0x40000000: 600dc0de 00000000 000000c2 00002249 00595251 00000023 00010000 [0-9a-f]{8}'
    expect "$program: 256 words programmed, the 1-over-0 program failed, word left 0" \
        '0x40000020: 00000100 00000001 00000000'
    expect "$program: the first programmed words" '0x80010000: a45ba55a a659a758'
    expect "$program: the last programmed words and the erased rest" '0x800101fc: 5aa55ba4 ffffffff'
    expect "$program: OpenOCD identifies the part" 'Flash Manufacturer/Device: 0x00c2 0x2249'
    expect_layout "$program: OpenOCD's table of known parts"
done

# An identifier OpenOCD has no table entry for: it reads the geometry from the CFI query.
start_sim --clock 0 --flash-id 0x00C2ABCD
head -c 200 /dev/urandom >"$WORK/data.bin"
FIRST=$(od -A n -t x4 -N 8 "$WORK/data.bin" | tr -s ' ' | sed 's/^ //')
run_openocd halt 'flash probe 0' 'flash info 0' 'flash fillh 0x80010000 0x1234 4' 'mdw 0x80010000 2' \
    'flash erase_sector 0 4 4' 'mdw 0x80010000 2' \
    "flash write_image erase $WORK/data.bin 0x80004000 bin" \
    "verify_image $WORK/data.bin 0x80004000 bin" 'mdw 0x80004000 2' 'mdw 0x800040c8 2'
expect "CFI: a CFI part with its identifiers" 'CFI flash: mfr: 0x00c2, id:0xabcd'
expect "CFI: QRY, AMD command set, extended table at 0x40" "qry: 'QRY', pri_id: 0x0002, pri_addr: 0x0040"
expect "CFI: Vcc range" 'Vcc min: 2.7, Vcc max: 3.6'
expect "CFI: primary extended table" "pri: 'PRI', version: 1.1"
expect_layout "CFI"
expect "CFI: fillh programs halfwords" '0x80010000: 12341234 12341234'
expect "CFI: erase" 'erased sectors 4 through 4'
expect "CFI: sector 4 erased" '0x80010000: ffffffff ffffffff'
expect "CFI: write_image" 'wrote 8192 bytes'
expect "CFI: verify_image" 'verified 200 bytes'
expect "CFI: the image's first words" "0x80004000: $FIRST"
expect "CFI: padding after the image erased" '0x800040c8: ffffffff ffffffff'

if [ "$FAILURES" -ne 0 ]; then echo "$FAILURES check(s) failed"; exit 1; fi
echo "all NOR flash checks passed"
