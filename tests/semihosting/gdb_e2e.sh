#!/bin/bash
# gdb-multiarch through quillox's GDB server with `monitor semihosting enable` on the
# simulated board running the newlib-linked programs (tests/programs/semihosting), ARM
# and Thumb builds: console output reaches GDB, the exit status is GDB's exit code, the
# command line comes from `monitor semihosting cmdline`, host files stay in the -H
# directory, a program's own SWI handler works, and `next` steps over a printf.
# Usage: gdb_e2e.sh path/to/quillox path/to/quillox-sim path/to/programs-dir
# Exits 77 (skipped) without gdb-multiarch or arm-none-eabi-objcopy.
set -u
QUILLOX=$1
SIM=$2
PROGRAMS=$3
. "$(dirname "$0")/../support/board.sh"
for tool in gdb-multiarch arm-none-eabi-objcopy; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool not found"; exit 77; }
done
WORK=$(mktemp -d)
BOARD_PID=
SERVER_PID=
cleanup() {
    [ -n "$SERVER_PID" ] && { kill "$SERVER_PID" 2>/dev/null; wait "$SERVER_PID" 2>/dev/null; }
    [ -n "$BOARD_PID" ] && stop_board "$BOARD_PID"
    [ -n "${KEEP:-}" ] || rm -rf "$WORK"
}
trap cleanup EXIT
FAILURES=0
fail() { echo "FAIL: $1"; FAILURES=$((FAILURES + 1)); }

# debug NAME "gdb commands after load" [quillox options...]
# The board starts with the whole program in place (its vectors in the internal flash)
# and spinning elsewhere; GDB loads the program's RAM part, which sets the PC to its
# entry, and runs the commands. GDB's output in $WORK/gdb.
debug() {
    local name=$1 commands=$2
    shift 2
    local elf=$PROGRAMS/$name.elf
    arm-none-eabi-objcopy -R .vectors "$elf" "$WORK/ram.elf" 2>/dev/null
    start_board 120 "$WORK/sim.out" "$WORK/sim.err" --clock 0 --image "$elf" --image "$PROGRAMS/semihosting_park.elf"
    : >"$WORK/q.err"
    (cd "$WORK" && exec "$QUILLOX" "$@" -a "tcp:127.0.0.1:$BOARD_PORT" GDB 0 >"$WORK/q.out" 2>"$WORK/q.err") &
    SERVER_PID=$!
    local port=
    for _ in $(seq 100); do
        port=$(sed -n 's/^Listening for GDB on port \([0-9]*\)$/\1/p' "$WORK/q.err")
        [ -n "$port" ] && break
        sleep 0.1
    done
    cat >"$WORK/script.gdb" <<GDB
set confirm off
set pagination off
target remote 127.0.0.1:$port
monitor semihosting enable
load
$commands
GDB
    timeout 120 gdb-multiarch -q -batch -x "$WORK/script.gdb" "$WORK/ram.elf" >"$WORK/gdb" 2>&1
    kill "$SERVER_PID" 2>/dev/null
    wait "$SERVER_PID" 2>/dev/null
    SERVER_PID=
    stop_board "$BOARD_PID"
    BOARD_PID=
}

expect_line() {  # what line
    grep -qxF "$2" "$WORK/gdb" || { fail "$1: no line [$2] in GDB's output"; cat "$WORK/gdb"; }
}

for state in arm thumb; do
    title=ARM
    [ $state = thumb ] && title=Thumb

    debug semihosting_hello_$state continue
    expect_line "hello $state" "hello from the board ($title), 2 + 3 = 5"
    expect_line "hello $state" "a line on stderr"
    expect_line "hello $state" "[Inferior 1 (Remote target) exited normally]"

    debug semihosting_status_$state continue
    expect_line "status $state" "[Inferior 1 (Remote target) exited with code 03]"

    debug semihosting_args_$state "monitor semihosting cmdline prog a b
continue"
    expect_line "args $state" "argc=3"
    expect_line "args $state" "argv[2]=b"
    expect_line "args $state" "[Inferior 1 (Remote target) exited normally]"

    debug semihosting_own_swi_$state continue
    expect_line "own SWI $state" "own SWI gave 42 and 64"
    expect_line "own SWI $state" "[Inferior 1 (Remote target) exited normally]"

    debug semihosting_user_mode_$state continue
    expect_line "User mode $state" "call 5 from mode 0x10, sum 15"
    expect_line "User mode $state" "[Inferior 1 (Remote target) exited with code 05]"

    rm -rf "$WORK/files" "$WORK/escape.txt"
    mkdir "$WORK/files"
    echo "not for the board" >"$WORK/secret"
    debug semihosting_files_$state continue -H files
    expect_line "files $state" "refused ../secret (errno 13): ok"
    expect_line "files $state" "[Inferior 1 (Remote target) exited normally]"
    grep -q FAILED "$WORK/gdb" && fail "files $state: $(grep FAILED "$WORK/gdb")"
    [ "$(cat "$WORK/files/kept.txt" 2>/dev/null)" == "written by the board
second line" ] || fail "files $state: kept.txt holds [$(cat "$WORK/files/kept.txt" 2>/dev/null)]"
    [ "$(cat "$WORK/secret")" == "not for the board" ] || fail "files $state: ../secret changed"
    [ -e "$WORK/escape.txt" ] && fail "files $state: ../escape.txt was created"

    # A breakpoint and `next` over the printf: the call is served within the step.
    debug semihosting_hello_$state "break main
continue
next
next
continue"
    expect_line "next $state" "hello from the board ($title), 2 + 3 = 5"
    grep -q "^Breakpoint 1, main" "$WORK/gdb" || fail "next $state: no stop at main: $(cat "$WORK/gdb")"
    expect_line "next $state" "[Inferior 1 (Remote target) exited normally]"
done

# RUN is not for `monitor`: the server serves the calls itself.
debug semihosting_hello_arm "monitor RUN"
grep -q "RUN: not while GDB is serving; use monitor semihosting enable and continue" "$WORK/gdb" ||
    fail "monitor RUN: $(cat "$WORK/gdb")"

[ $FAILURES -eq 0 ] && echo "PASS" || echo "$FAILURES failures"
[ $FAILURES -eq 0 ]
