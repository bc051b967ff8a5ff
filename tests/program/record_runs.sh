#!/usr/bin/env bash
# Records what whole command lines of quillox do, so that two builds can be
# compared with `diff -r`: each case runs its command lines in order against a
# fresh quillox-sim (on a Unix socket in a scratch folder), and for each line
# keeps the standard output, the standard error, log.txt, the exit status, and
# the md5 of "bin" and of the -w waveform with its time stamps taken out (they
# are wall-clock nanoseconds). Paths of the scratch folder are written as $WORK.
# Outputs larger than 2 MB are kept as their md5 only.
#
# Usage: tests/program/record_runs.sh BIN_DIR AGENT_HEX OUT_DIR
#   BIN_DIR holds quillox and quillox-sim; AGENT_HEX is the flash agent's HEX
#   file (agent/quillox-agent.hex of a build); OUT_DIR is made afresh.
# Example: tests/program/record_runs.sh build build/agent/quillox-agent.hex /tmp/runs-after
#          diff -r /tmp/runs-before /tmp/runs-after
set -u
BIN=$(cd "$1" && pwd)
AGENT=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
OUT=$3
HERE=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$OUT"
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)

SIM_PID=
stop_sim() {
    if [ -n "$SIM_PID" ]; then
        kill "$SIM_PID" 2>/dev/null
        wait "$SIM_PID" 2>/dev/null
        SIM_PID=
    fi
}
trap stop_sim EXIT

# keep FILE DEST: FILE as DEST, or its md5 as DEST.md5 when large.
keep() {
    [ -f "$1" ] || return 0
    if [ "$(stat -c %s "$1")" -gt 2000000 ]; then
        md5sum <"$1" | cut -d' ' -f1 >"$2.md5"
    else
        sed "s|$WORK|\$WORK|g" "$1" >"$2"
    fi
}

begin_case() {  # begin_case NAME [quillox-sim options...]
    CASE=$1
    shift
    stop_sim
    WORK=$(mktemp -d /tmp/qxrec.XXXXXX)
    cp "$HERE"/examples/demo.qlx "$HERE"/examples/demo-data/* "$AGENT" "$WORK"/
    STEP=0
    mkdir -p "$OUT/$CASE"
    if [ "$#" -gt 0 ] && [ "$1" = "nosim" ]; then
        return
    fi
    "$BIN/quillox-sim" --unix "$WORK/board.sock" "$@" >/dev/null 2>"$WORK/sim.err" &
    SIM_PID=$!
    for _ in $(seq 200); do [ -S "$WORK/board.sock" ] && break; sleep 0.05; done
}

end_case() {
    stop_sim
    rm -rf "$WORK"
}

# run WORDS...: one command line; "@" stands for -a unix:<the board's socket>.
run() {
    STEP=$((STEP + 1))
    local dir="$OUT/$CASE/$(printf '%02d' "$STEP")"
    mkdir -p "$dir"
    local words=()
    for w in "$@"; do
        if [ "$w" = "@" ]; then words+=(-a "unix:$WORK/board.sock"); else words+=("$w"); fi
    done
    rm -f "$WORK/log.txt" "$WORK/bin" "$WORK/wave.vcd"
    (cd "$WORK" && timeout 120 "$BIN/quillox" "${words[@]}" >"$WORK/stdout" 2>"$WORK/stderr" </dev/null)
    echo $? >"$dir/status"
    echo "$*" >"$dir/command"
    keep "$WORK/stdout" "$dir/stdout"
    keep "$WORK/stderr" "$dir/stderr"
    keep "$WORK/log.txt" "$dir/log.txt"
    [ -f "$WORK/bin" ] && md5sum <"$WORK/bin" | cut -d' ' -f1 >"$dir/bin.md5"
    [ -f "$WORK/wave.vcd" ] && grep -v '^#' "$WORK/wave.vcd" | md5sum | cut -d' ' -f1 >"$dir/wave.md5"
    for f in out.bin table.bin; do
        [ -f "$WORK/$f" ] && md5sum <"$WORK/$f" | cut -d' ' -f1 >"$dir/$f.md5"
    done
    return 0
}

# untraced CASE: the case's trace depends on timing (a running core); keep
# only the lines of its standard output that are not trace, drop log.txt.
untraced() {
    for d in "$OUT/$1"/*/; do
        rm -f "$d"/log.txt* "$d"/stdout.md5
        [ -f "$d/stdout" ] && grep -v -e '^scan in' -e '^[01 ]*$' "$d/stdout" >"$d/stdout.untraced"
        rm -f "$d/stdout"
    done
}

begin_case device --still
run @ DEVICE
run @ DEVICE 0x3F0F0F0F
run @ DEVICE 0x12345678
run @ -v DEVICE
end_case

begin_case halt --still
run @ -v HALT
run @ -v HALT
run @ CONTINUE
run @ HALT
end_case

begin_case load_save --still
run @ HALT
run @ SAVE 0x40000000 0x11111111 0x22222222 0x33333333
run @ LOAD 0x40000000 12 STDOUT 0x11111111 0x22222222 0x33333333
run @ LOAD 0x40000000 4 0xDEADBEEF
run @ LOAD 0x40000000 12 ./out.bin
run @ SAVE 0 ./table.hex
run @ LOAD 0x40000100 24 ./table.bin
run @ LOAD 0x40000100 24 STDOUT ./table.bin
run @ SAVE 0x40000200 ./image.bin
run @ LOAD 0x40000200 64 STDOUT ./image.bin
run @ -v LOAD r0
run @ SAVE pc 0x40000000
run @ -v CONTINUE 0x40000000
end_case

begin_case reset --still
run @ RESET
run @ -v RESET
run @ HALT
run @ -v LOAD 0 16 STDOUT
end_case

begin_case flash_agent --still
run @ HALT
run @ SAVE 0 ./quillox-agent.hex
run @ LOAD 0x40000000 16 STDOUT
end_case

begin_case kivoflash --still
run @ KIVOFLASH -w ./image.bin
run @ KIVOFLASH -r
run @ RESET
run @ HALT
run @ LOAD 0x0 64 STDOUT ./image.bin
end_case

begin_case waveform --still
run @ -w wave.vcd DEVICE
run @ -w wave.vcd HALT
run @ -w wave.vcd -v LOAD 0x40000000 8 STDOUT
run @ -w ./nodir/wave.vcd DEVICE
end_case

begin_case host_commands --still
run @ NOTE hello
run @ -D x=1 MODE
run @ NOSUCH
run @ -v
run @ -x HALT
end_case

begin_case adapter nosim
run -a lpt4 NOTE hi
run -a LPT9 DEVICE
run -a /dev/parport7 NOTE hi
run -a 0x0 NOTE hi
run -a 0x0000 NOTE hi
run -a 0x10000 NOTE hi
run -a 0xD01G NOTE hi
run -a 0x NOTE hi
run -a tcp:127.0.0.1 NOTE hi
run -a tcp:127.0.0.1: NOTE hi
run -a tcp::3335 NOTE hi
run -a tcp:127.0.0.1:0 NOTE hi
run -a tcp:127.0.0.1:99999 NOTE hi
run -a tcp:127.0.0.1:33x NOTE hi
run -a tcp:127.0.0.1:1 NOTE hi
run -a unix: NOTE hi
run -a unix:/nonexistent/board.sock NOTE hi
run -a unix:./missing.sock NOTE hi
run -a tcp: NOTE hi
end_case

# The flash agent runs on the core, so the board runs freely here; the
# exchanges' polls depend on timing, so only the status, messages and
# read-back are kept for FLASH (the trace files are dropped below).
begin_case flash
run @ HALT
run @ SAVE 0 ./quillox-agent.hex
run @ CONTINUE 0x40000000
run @ FLASH 0x80000000
run @ FLASH 0x80000000 0x8000 0xCAFEF00D 0x12345678
run @ FLASH 0x80000000 0x10000 ./image.bin
run @ FLASH 0x80000000 0xFFFC 1 2
run @ HALT
run @ LOAD 0x80008000 8 STDOUT 0xCAFEF00D 0x12345678
run @ LOAD 0x80010000 64 STDOUT ./image.bin
end_case
untraced flash

begin_case batch_demo
run @ BATCH demo.qlx
end_case
untraced batch_demo

begin_case batch_still --still
run @ BATCH demo.qlx failed
end_case
