#!/bin/bash
# Host CPU that quillox-sim uses while its core spins on a branch to itself, while it is
# halted in debug state, and, for contrast, while it runs a busy loop at the default clock
# and at --clock 0. Each figure is the simulator's CPU time over a 3-second window with no
# debugger connected. Needs OpenOCD to put the programs in place.
# Usage: bench/sim_idle_cpu.sh path/to/quillox-sim
set -u
SIM=$1
WORK=$(mktemp -d)
SIM_PID=
cleanup() {
    if [ -n "$SIM_PID" ]; then kill "$SIM_PID" 2>/dev/null; wait "$SIM_PID" 2>/dev/null; fi
    rm -rf "$WORK"
}
trap cleanup EXIT

start_sim() {  # options...
    if [ -n "$SIM_PID" ]; then kill "$SIM_PID" 2>/dev/null; wait "$SIM_PID" 2>/dev/null; fi
    : >"$WORK/sim.out"
    "$SIM" --port 0 "$@" >"$WORK/sim.out" 2>/dev/null &
    SIM_PID=$!
    for _ in $(seq 50); do [ -s "$WORK/sim.out" ] && break; sleep 0.1; done
    PORT=$(head -n1 "$WORK/sim.out")
}
openocd_do() {  # commands...
    local args=()
    for c in "$@"; do args+=(-c "$c"); done
    timeout 60 openocd -c 'adapter driver remote_bitbang' -c 'remote_bitbang host 127.0.0.1' \
        -c "remote_bitbang port $PORT" -c 'transport select jtag' \
        -c 'jtag newtap chip cpu -irlen 4 -expected-id 0x3f0f0f0f' \
        -c 'target create chip.cpu arm7tdmi -chain-position chip.cpu' -c init \
        "${args[@]}" -c shutdown >/dev/null 2>&1
}
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$SIM_PID/stat"; }
measure() {  # description
    sleep 0.5
    local before after hz
    hz=$(getconf CLK_TCK)
    before=$(cpu_ticks); sleep 3; after=$(cpu_ticks)
    printf '%-48s %5.1f %% of one CPU\n' "$1" "$(echo "($after - $before) * 100 / ($hz * 3)" | bc -l)"
}

start_sim
openocd_do halt 'mww 0x40000000 0xeafffffe' 'resume 0x40000000'   # B .
measure "spinning on B . (default clock)"
openocd_do halt
measure "halted in debug state"
openocd_do 'mww 0x40000000 0xe2800001' 'mww 0x40000004 0xeafffffd' 'resume 0x40000000'  # ADD; B back
measure "busy loop at the default clock"
start_sim --clock 0
openocd_do halt 'mww 0x40000000 0xeafffffe' 'resume 0x40000000'
measure "spinning on B . (--clock 0)"
openocd_do halt 'mww 0x40000000 0xe2800001' 'mww 0x40000004 0xeafffffd' 'resume 0x40000000'
measure "busy loop at --clock 0"
