#!/bin/bash
# Semihosting call throughput: RUN serving a program that makes N one-byte SYS_WRITE
# calls (tests/programs/semihosting/calls.c) on quillox-sim at --clock 0. Two runs of N1
# and N2 calls; their difference, divided by N2 - N1, is the cost of one call without
# the start-up. Prints calls per second on the simulator, then, through
# bitbang_count_proxy.py, TCK cycles, TDO reads, round trips and pin writes per call,
# and what a call would take on a real Wiggler at ~1 us per port access.
# Usage: semihosting_calls.sh path/to/build [N1 N2]
set -u
BUILD=$1
N1=${2:-200}
N2=${3:-2200}
QUILLOX=$BUILD/quillox
SIM=$BUILD/quillox-sim
PROGRAMS=$BUILD/tests/programs
HERE=$(dirname "$0")
. "$HERE/../tests/support/board.sh"
WORK=$(mktemp -d)
BOARD_PID=
PROXY_PID=
cleanup() {
    [ -n "$PROXY_PID" ] && kill "$PROXY_PID" 2>/dev/null
    [ -n "$BOARD_PID" ] && stop_board "$BOARD_PID"
    rm -rf "$WORK"
}
trap cleanup EXIT
for arm in arm thumb; do
    [ -f "$PROGRAMS/semihosting_calls_$arm.elf" ] || { echo "missing $PROGRAMS/semihosting_calls_$arm.elf"; exit 1; }
done

# run_calls STATE N [proxy]: one RUN on a fresh board; seconds in SECONDS_TAKEN, and with
# "proxy" the link counts in COUNTS.
run_calls() {
    local elf=$PROGRAMS/semihosting_calls_$1.elf
    start_board 300 "$WORK/sim.out" "$WORK/sim.err" --clock 0 --image "$elf" --image "$PROGRAMS/semihosting_park.elf"
    local port=$BOARD_PORT
    if [ "${3:-}" = proxy ]; then
        : >"$WORK/counts"
        python3 "$HERE/bitbang_count_proxy.py" "$BOARD_PORT" "$WORK/counts" >"$WORK/proxy.out" &
        PROXY_PID=$!
        for _ in $(seq 100); do port=$(head -n1 "$WORK/proxy.out"); [ -n "$port" ] && break; sleep 0.1; done
    fi
    local entry
    entry=$(arm-none-eabi-readelf -h "$elf" | awk '/Entry point/ {print $4}')
    local start end
    start=$(date +%s.%N)
    "$QUILLOX" -q -a "tcp:127.0.0.1:$port" RUN "$entry" -- calls "$2" >"$WORK/out" 2>"$WORK/err" ||
        { echo "RUN failed: $(cat "$WORK/err")"; exit 1; }
    end=$(date +%s.%N)
    [ "$(wc -c <"$WORK/out")" -eq "$2" ] || { echo "expected $2 bytes of output, got $(wc -c <"$WORK/out")"; exit 1; }
    SECONDS_TAKEN=$(echo "$end - $start" | bc -l)
    if [ -n "$PROXY_PID" ]; then
        for _ in $(seq 100); do [ -s "$WORK/counts" ] && break; sleep 0.1; done
        COUNTS=$(tail -n1 "$WORK/counts")
        kill "$PROXY_PID" 2>/dev/null
        wait "$PROXY_PID" 2>/dev/null
        PROXY_PID=
    fi
    stop_board "$BOARD_PID"
    BOARD_PID=
}

field() { echo "$1" | awk -v name="$2" '{for (i = 1; i < NF; i++) if ($i == name) print $(i + 1)}'; }

for state in arm thumb; do
    run_calls $state "$N1"
    t1=$SECONDS_TAKEN
    run_calls $state "$N2"
    t2=$SECONDS_TAKEN
    printf "%-5s calls per second on quillox-sim (--clock 0): %.0f  (%d calls in %.3f s more than %d)\n" \
        "$state" "$(echo "($N2 - $N1) / ($t2 - $t1)" | bc -l)" $((N2 - N1)) "$(echo "$t2 - $t1" | bc -l)" "$N1"
    run_calls $state "$N1" proxy
    c1=$COUNTS
    run_calls $state "$N2" proxy
    c2=$COUNTS
    calls=$((N2 - N1))
    per() { echo "($(field "$c2" "$1") - $(field "$c1" "$1")) / $calls" | bc -l; }
    tck=$(per tck)
    reads=$(per tdo_reads)
    trips=$(per round_trips)
    writes=$(per pin_writes)
    printf "%-5s per call at the link: TCK %.0f, TDO reads %.0f, round trips %.1f, pin writes %.0f; on a Wiggler at ~1 us per port access about %.1f ms per call\n" \
        "$state" "$tck" "$reads" "$trips" "$writes" "$(echo "($writes + $reads) / 1000" | bc -l)"
done
