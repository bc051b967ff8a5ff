#!/bin/bash
# RUN against the simulated board running gcc-built programs linked with newlib's
# semihosting (tests/programs/semihosting), in ARM and Thumb builds: console output on the
# right streams and nothing else on them, the command line, console input, exit statuses (reduced as a
# shell does), host files confined to the -H directory, a program's own SWI handler, calls
# from User mode, and SIGINT while the program runs.
# Usage: run_e2e.sh path/to/quillox path/to/quillox-sim path/to/programs-dir
set -u
QUILLOX=$1
SIM=$2
PROGRAMS=$3
. "$(dirname "$0")/../support/board.sh"
command -v arm-none-eabi-readelf >/dev/null || { echo "SKIP: arm-none-eabi-readelf not found"; exit 77; }
WORK=$(mktemp -d)
BOARD_PID=
cleanup() {
    [ -n "$BOARD_PID" ] && stop_board "$BOARD_PID"
    rm -rf "$WORK"
}
trap cleanup EXIT
FAILURES=0
fail() { echo "FAIL: $1"; FAILURES=$((FAILURES + 1)); }

entry_of() { arm-none-eabi-readelf -h "$1" | awk '/Entry point/ {print $4}'; }

# run_program NAME [quillox options...] -- [RUN words after the address...]
# Runs PROGRAMS/NAME.elf on a fresh board; the status in STATUS, the streams in
# $WORK/out and $WORK/err.
run_program() {
    local name=$1
    shift
    local options=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    local elf=$PROGRAMS/$name.elf
    start_board 120 "$WORK/sim.out" "$WORK/sim.err" --clock 0 --image "$elf" --image "$PROGRAMS/semihosting_park.elf"
    (cd "$WORK" && timeout 60 "$QUILLOX" "${options[@]}" -a "tcp:127.0.0.1:$BOARD_PORT" RUN "$(entry_of "$elf")" "$@" \
        >"$WORK/out" 2>"$WORK/err")
    STATUS=$?
    stop_board "$BOARD_PID"
    BOARD_PID=
}

expect_output() {  # what stream expected
    local actual
    actual=$(cat "$WORK/$2")
    [ "$actual" == "$3" ] || fail "$1: $2 is [$actual], expected [$3]"
}

expect_status() {  # what expected
    [ "$STATUS" -eq "$2" ] || { fail "$1: status $STATUS, expected $2"; cat "$WORK/err"; }
}

for state in arm thumb; do
    title=ARM
    [ $state = thumb ] && title=Thumb

    # Program output only on the standard output (no trace: -v once), its error line on
    # the standard error stream after the banner and the adapter's line.
    run_program semihosting_hello_$state -v --
    expect_status "hello $state" 0
    expect_output "hello $state" out "hello from the board ($title), 2 + 3 = 5"
    [ "$(head -n1 "$WORK/err")" == "QUILLOX 1.2.5" ] && [ "$(tail -n1 "$WORK/err")" == "a line on stderr" ] ||
        fail "hello $state: err is [$(cat "$WORK/err")]"

    run_program semihosting_args_$state -- -- prog a "b c" d
    expect_status "args $state" 0
    expect_output "args $state" out "argc=4
argv[0]=prog
argv[1]=a
argv[2]=b c
argv[3]=d"

    # The console's input is quillox's standard input.
    run_program semihosting_args_$state -- -- args read < <(echo "typed on the host")
    expect_status "input $state" 0
    expect_output "input $state" out "argc=2
argv[0]=args
argv[1]=read
read: typed on the host"

    run_program semihosting_status_$state --
    expect_status "status $state" 3
    expect_output "status $state" err ""
    run_program semihosting_status_$state -- -- status 300
    expect_status "status 300 $state" 44
    expect_output "status 300 $state" err "RUN: the program's exit status 300 is reported as 44 (its low 8 bits)"

    run_program semihosting_own_swi_$state --
    expect_status "own SWI $state" 0
    expect_output "own SWI $state" out "before the own SWI
own SWI gave 42 and 64"

    # Calls from User mode come back with User mode's own stack and link register.
    run_program semihosting_user_mode_$state --
    expect_status "User mode $state" 5
    expect_output "User mode $state" out "switching to User mode
call 1 from mode 0x10, sum 1
call 2 from mode 0x10, sum 3
call 3 from mode 0x10, sum 6
call 4 from mode 0x10, sum 10
call 5 from mode 0x10, sum 15"

    # Host files in the -H directory only: ../secret and ../escape.txt lie outside it.
    rm -rf "$WORK/files" "$WORK/escape.txt"
    mkdir "$WORK/files"
    echo "not for the board" >"$WORK/secret"
    run_program semihosting_files_$state -H files --
    expect_status "files $state" 0
    grep -q FAILED "$WORK/out" && fail "files $state: $(grep FAILED "$WORK/out")"
    [ "$(cat "$WORK/files/kept.txt" 2>/dev/null)" == "written by the board
second line" ] || fail "files $state: kept.txt holds [$(cat "$WORK/files/kept.txt" 2>/dev/null)]"
    [ "$(ls "$WORK/files")" == "kept.txt" ] || fail "files $state: the directory holds $(ls "$WORK/files")"
    [ "$(cat "$WORK/secret")" == "not for the board" ] || fail "files $state: ../secret changed"
    [ -e "$WORK/escape.txt" ] && fail "files $state: ../escape.txt was created"
done

# Bad words: two addresses, an ARM address that is no multiple of 4, a -H directory that is not
# there. The program does not run.
elf=$PROGRAMS/semihosting_hello_arm.elf
start_board 120 "$WORK/sim.out" "$WORK/sim.err" --clock 0 --image "$elf" --image "$PROGRAMS/semihosting_park.elf"
"$QUILLOX" -q -a "tcp:127.0.0.1:$BOARD_PORT" RUN 0x40000000 0x40000004 >"$WORK/out" 2>"$WORK/err"
STATUS=$?
expect_status "two addresses" 1
expect_output "two addresses" err 'RUN: one address at most before "--" (RUN [addr] [-- words])'
"$QUILLOX" -q -a "tcp:127.0.0.1:$BOARD_PORT" RUN 0x40000002 >"$WORK/out" 2>"$WORK/err"
STATUS=$?
expect_status "unaligned" 255
expect_output "unaligned" err "ERROR: Cannot run at 0x40000002: ARM code needs an address that is a multiple of 4 (an odd address runs in Thumb state)."
expect_output "unaligned" out ""
"$QUILLOX" -q -a "tcp:127.0.0.1:$BOARD_PORT" -H "$WORK/none" RUN 0x40000000 >"$WORK/out" 2>"$WORK/err"
STATUS=$?
expect_status "no directory" 255
expect_output "no directory" err "RUN: cannot use $WORK/none as the semihosting directory (No such file or directory)"
stop_board "$BOARD_PID"
BOARD_PID=

# SIGINT while the program computes: RUN halts it and says so.
elf=$PROGRAMS/semihosting_status_arm.elf
start_board 120 "$WORK/sim.out" "$WORK/sim.err" --clock 0 --image "$elf" --image "$PROGRAMS/semihosting_park.elf"
# Job control on: a background job of a script would otherwise start with SIGINT ignored.
set -m
"$QUILLOX" -a "tcp:127.0.0.1:$BOARD_PORT" RUN "$(entry_of "$elf")" -- status spin >"$WORK/out" 2>"$WORK/err" &
RUN_PID=$!
set +m
for _ in $(seq 100); do grep -q spinning "$WORK/out" && break; sleep 0.1; done
kill -INT $RUN_PID
for _ in $(seq 300); do kill -0 $RUN_PID 2>/dev/null || break; sleep 0.1; done
kill -KILL $RUN_PID 2>/dev/null && fail "SIGINT: RUN did not end"
wait $RUN_PID
STATUS=$?
stop_board "$BOARD_PID"
BOARD_PID=
expect_status "SIGINT" 255
grep -q "^RUN: stopped by SIGINT; the program is halted at 0x4000[0-9A-F]* and did not exit$" "$WORK/err" ||
    fail "SIGINT: stderr is [$(cat "$WORK/err")]"

[ $FAILURES -eq 0 ] && echo "PASS" || echo "$FAILURES failures"
[ $FAILURES -eq 0 ]
