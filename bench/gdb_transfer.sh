#!/bin/bash
# Times GDB's `dump binary memory` of 64 KiB of RAM and `load` of a 64 KiB RAM image through
# quillox's GDB server and through OpenOCD's, each against a fresh quillox-sim, and prints
# the seconds and how many times faster quillox is.
# Usage: bench/gdb_transfer.sh [build-dir]   (needs gdb-multiarch, openocd, arm-none-eabi-objcopy)
set -u
BUILD=${1:-build}
QUILLOX=$BUILD/quillox
SIM=$BUILD/quillox-sim
for tool in gdb-multiarch openocd arm-none-eabi-objcopy; do
    command -v "$tool" >/dev/null || { echo "needs $tool"; exit 1; }
done
WORK=$(mktemp -d)
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
    rm -rf "$WORK"
}
trap cleanup EXIT

head -c 65536 /dev/urandom >"$WORK/image.bin"
arm-none-eabi-objcopy -I binary -O elf32-littlearm -B arm --change-section-address .data=0x40000000 \
    "$WORK/image.bin" "$WORK/image.elf"

start_sim() {
    : >"$WORK/sim.out"
    "$SIM" --port 0 >"$WORK/sim.out" 2>/dev/null &
    PIDS+=($!)
    for _ in $(seq 300); do [ -s "$WORK/sim.out" ] && break; sleep 0.1; done
    SIM_PORT=$(head -n1 "$WORK/sim.out")
}

script() {  # target line
    cat <<GDB
set confirm off
set pagination off
set remotetimeout 120
$1
python import time; start = time.time()
dump binary memory $WORK/dump.bin 0x40000000 0x40010000
python print("dump %.3f" % (time.time() - start))
python start = time.time()
load
python print("load %.3f" % (time.time() - start))
GDB
}

start_sim
: >"$WORK/q.err"
"$QUILLOX" -a "tcp:127.0.0.1:$SIM_PORT" GDB 0 >/dev/null 2>"$WORK/q.err" &
PIDS+=($!)
for _ in $(seq 300); do grep -q Listening "$WORK/q.err" && break; sleep 0.1; done
GDB_PORT=$(sed -n 's/^Listening for GDB on port //p' "$WORK/q.err")
script "target remote :$GDB_PORT" >"$WORK/q.gdb"
echo detach >>"$WORK/q.gdb"
gdb-multiarch -q -batch -x "$WORK/q.gdb" "$WORK/image.elf" >"$WORK/q.txt" 2>&1
cmp -s "$WORK/dump.bin" "$WORK/image.bin" && echo "note: RAM already held the image?"

start_sim
OPENOCD="openocd -c 'adapter driver remote_bitbang' -c 'remote_bitbang host 127.0.0.1' -c 'remote_bitbang port $SIM_PORT' -c 'transport select jtag' -c 'jtag newtap chip cpu -irlen 4 -expected-id 0x3f0f0f0f' -c 'target create chip.cpu arm7tdmi -chain-position chip.cpu' -c 'gdb_port pipe' -c 'log_output $WORK/openocd.log' -c init -c halt"
script "target extended-remote | $OPENOCD" >"$WORK/o.gdb"
echo kill >>"$WORK/o.gdb"
gdb-multiarch -q -batch -x "$WORK/o.gdb" "$WORK/image.elf" >"$WORK/o.txt" 2>&1

q_dump=$(sed -n 's/^dump //p' "$WORK/q.txt"); q_load=$(sed -n 's/^load //p' "$WORK/q.txt")
o_dump=$(sed -n 's/^dump //p' "$WORK/o.txt"); o_load=$(sed -n 's/^load //p' "$WORK/o.txt")
if [ -z "$q_dump" ] || [ -z "$q_load" ] || [ -z "$o_dump" ] || [ -z "$o_load" ]; then
    echo "a run failed:"; cat "$WORK/q.txt" "$WORK/o.txt"; exit 1
fi
printf '%-28s %10s %10s %8s\n' "64 KiB through GDB" quillox OpenOCD speed-up
printf '%-28s %9ss %9ss %7.1fx\n' "dump binary memory" "$q_dump" "$o_dump" "$(echo "$o_dump / $q_dump" | bc -l)"
printf '%-28s %9ss %9ss %7.1fx\n' "load (RAM image)" "$q_load" "$o_load" "$(echo "$o_load / $q_load" | bc -l)"
