#!/bin/bash
# Times GDB's `dump binary memory` of 64 KiB of RAM and `load` of a 64 KiB RAM image through
# quillox's GDB server and through OpenOCD's, each against a fresh quillox-sim, and prints
# the median seconds of TRIALS of each and how many times faster quillox is. Each server's
# last load is read back and compared with the image, so a fast but wrong transfer fails.
# Usage: bench/gdb_transfer.sh [build-dir] [trials]   (needs gdb-multiarch, openocd, arm-none-eabi-objcopy)
set -u
BUILD=${1:-build}
TRIALS=${2:-5}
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
python import time
GDB
    for _ in $(seq "$TRIALS"); do
        cat <<GDB
python start = time.time()
dump binary memory $WORK/dump.bin 0x40000000 0x40010000
python print("dump %.4f" % (time.time() - start))
python start = time.time()
load
python print("load %.4f" % (time.time() - start))
GDB
    done
    echo "dump binary memory $WORK/check.bin 0x40000000 0x40010000"
}

# The median of the figures after "$1 " in file $2.
median() { sed -n "s/^$1 //p" "$2" | sort -n | awk '{v[NR] = $1} END {if (NR) print v[int((NR + 1) / 2)]}'; }

# Fails the benchmark unless the server's last load reads back as the image.
check_load() {
    if ! cmp -s "$WORK/check.bin" "$WORK/image.bin"; then
        echo "$1: the loaded image does not read back as written"; cat "$2"; exit 1
    fi
    rm -f "$WORK/check.bin"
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
check_load quillox "$WORK/q.txt"

start_sim
OPENOCD="openocd -c 'adapter driver remote_bitbang' -c 'remote_bitbang host 127.0.0.1' -c 'remote_bitbang port $SIM_PORT' -c 'transport select jtag' -c 'jtag newtap chip cpu -irlen 4 -expected-id 0x3f0f0f0f' -c 'target create chip.cpu arm7tdmi -chain-position chip.cpu' -c 'gdb_port pipe' -c 'log_output $WORK/openocd.log' -c init -c halt"
script "target extended-remote | $OPENOCD" >"$WORK/o.gdb"
echo kill >>"$WORK/o.gdb"
gdb-multiarch -q -batch -x "$WORK/o.gdb" "$WORK/image.elf" >"$WORK/o.txt" 2>&1
check_load OpenOCD "$WORK/o.txt"

q_dump=$(median dump "$WORK/q.txt"); q_load=$(median load "$WORK/q.txt")
o_dump=$(median dump "$WORK/o.txt"); o_load=$(median load "$WORK/o.txt")
if [ -z "$q_dump" ] || [ -z "$q_load" ] || [ -z "$o_dump" ] || [ -z "$o_load" ]; then
    echo "a run failed:"; cat "$WORK/q.txt" "$WORK/o.txt"; exit 1
fi
printf '%-28s %10s %10s %8s\n' "64 KiB through GDB, median of $TRIALS" quillox OpenOCD speed-up
printf '%-28s %9ss %9ss %7.1fx\n' "dump binary memory" "$q_dump" "$o_dump" "$(echo "$o_dump / $q_dump" | bc -l)"
printf '%-28s %9ss %9ss %7.1fx\n' "load (RAM image)" "$q_load" "$o_load" "$(echo "$o_load / $q_load" | bc -l)"
