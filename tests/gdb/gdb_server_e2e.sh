#!/bin/bash
# gdb-multiarch against `quillox GDB` on quillox-sim running gcc-built programs, and the same
# script against OpenOCD's GDB server on a fresh board (programs in RAM, an image in the NOR
# flash): the transcripts of stops and values must agree. Then quillox-only checks: monitor,
# the interrupt, errors, and that the server goes back to listening after a detach and ends
# on SIGTERM with status 0.
# Usage: gdb_server_e2e.sh path/to/quillox path/to/quillox-sim path/to/programs-dir
# Exits 77 (skipped) without gdb-multiarch, openocd or arm-none-eabi-objcopy.
set -u
QUILLOX=$1
SIM=$2
PROGRAMS=$3
. "$(dirname "$0")/../support/board.sh"
for tool in gdb-multiarch openocd arm-none-eabi-objcopy; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool not found"; exit 77; }
done
WORK=$(mktemp -d)
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
    rm -rf "$WORK"
}
trap cleanup EXIT
FAILURES=0
fail() { echo "FAIL: $1"; FAILURES=$((FAILURES + 1)); }

# Starts a board (each with files of its own, so no port of an earlier board is read); its
# port in SIM_PORT. Each is stopped once its script is done (stop_sim).
SIMS=0
start_sim() {
    SIMS=$((SIMS + 1))
    start_board 300 "$WORK/sim$SIMS.out" "$WORK/sim$SIMS.err"
    SIM_PID=$BOARD_PID
    PIDS+=($SIM_PID)
    SIM_PORT=$BOARD_PORT
}

stop_sim() { stop_board "$SIM_PID"; }

# Starts quillox GDB 0 on the board; its port in GDB_PORT, its pid in SERVER_PID.
start_quillox() {
    : >"$WORK/q.err"
    "$QUILLOX" -v -a "tcp:127.0.0.1:$SIM_PORT" GDB 0 >"$WORK/q.out" 2>"$WORK/q.err" &
    SERVER_PID=$!
    PIDS+=($SERVER_PID)
    GDB_PORT=
    for _ in $(seq 300); do
        GDB_PORT=$(sed -n 's/^Listening for GDB on port \([0-9]*\)$/\1/p' "$WORK/q.err")
        [ -n "$GDB_PORT" ] && break
        sleep 0.1
    done
    [ -n "$GDB_PORT" ] || { echo "FAIL: quillox does not listen"; cat "$WORK/q.err"; exit 1; }
}

run_gdb() {  # script elf output
    timeout 200 gdb-multiarch -q -batch -ex 'set remotetimeout 60' -x "$1" "$2" >"$3" 2>&1
}

# Stops and values only: load statistics and addresses that depend on where the core was
# when the debugger came are left out, and so are the banked registers that OpenOCD
# describes beyond the core's r0-r12, sp, lr, pc and cpsr.
transcript() {
    sed -n '/^Breakpoint 1 at/,$p' "$1" | grep -v '^\[Inferior 1' |
    grep -Ev '^((r8|r9|r10|r11|r12|r13|r14|sp|lr)_(usr|fiq|irq|svc|abt|und)|spsr_(fiq|irq|svc|abt|und)) ' |
    grep -Ev '^(Loading section|Start address|Transfer rate|0x[0-9a-f]+ in \?\? \(\)|Remote debugging|warning:|keep_alive\(\)|Info :|Warn :|Error: )' |
        grep -v 'in ?? ()'
}

common_script() {  # target line
    cat <<GDB
set confirm off
set pagination off
$1
load
break main
continue
next
step
bt
finish
print p
print results.word[0]
x/16xw 0x40000000
set var results.word[5] = 0x1234
print/x results.word[5]
print/x \$pc
print/x \$sp
print/x \$cpsr
info registers
delete
watch results.word[3]
continue
print/x \$pc
print results.word[3]
delete
GDB
}

# interwork: steps into and out of calls between ARM and Thumb code.
interwork_script() {  # target line
    cat <<GDB
set confirm off
set pagination off
$1
load
break main
continue
step
step
step
step
bt
step
step
step
bt
finish
finish
next
print results.word[0]
print results.word[1]
print/x \$cpsr & 0x20
GDB
}

# A NOR flash image through GDB's flash programming: both servers take it from the memory
# map they send, and what reads back must agree (OpenOCD with its cfi driver, quillox with
# its flash agent).
nor_script() {  # target line
    cat <<GDB
set confirm off
set pagination off
$1
break *0x40000000
delete
load
x/4xw 0x80000000
x/4xw 0x80003ff8
x/4xw 0x80007ff8
x/4xw 0x80009c30
GDB
}

# Extra OpenOCD configuration for a script (its flash bank), placed before init.
OPENOCD_EXTRA=

# The same script through both servers on fresh boards.
compare() {  # name elf script-function
    local name=$1 elf=$2 script=$3
    start_sim
    start_quillox
    $script "target remote :$GDB_PORT" >"$WORK/$name.q.gdb"
    echo "detach" >>"$WORK/$name.q.gdb"
    run_gdb "$WORK/$name.q.gdb" "$elf" "$WORK/$name.q.txt"
    kill "$SERVER_PID"; wait "$SERVER_PID"; local status=$?
    [ "$status" -eq 0 ] || fail "$name: quillox GDB ends with status 0 on SIGTERM (got $status)"
    stop_sim
    start_sim
    local openocd="openocd -c 'adapter driver remote_bitbang' -c 'remote_bitbang host 127.0.0.1' -c 'remote_bitbang port $SIM_PORT' -c 'transport select jtag' -c 'jtag newtap chip cpu -irlen 4 -expected-id 0x3f0f0f0f' -c 'target create chip.cpu arm7tdmi -chain-position chip.cpu' -c 'gdb_port pipe' -c 'telnet_port disabled' -c 'tcl_port disabled' -c 'log_output $WORK/openocd.log' $OPENOCD_EXTRA -c init -c halt"
    $script "target extended-remote | $openocd" >"$WORK/$name.o.gdb"
    echo "kill" >>"$WORK/$name.o.gdb"
    run_gdb "$WORK/$name.o.gdb" "$elf" "$WORK/$name.o.txt"
    stop_sim
    transcript "$WORK/$name.q.txt" >"$WORK/$name.q.flt"
    transcript "$WORK/$name.o.txt" >"$WORK/$name.o.flt"
    grep -q "Breakpoint 1, main ()\|^0x80000000:" "$WORK/$name.q.flt" || fail "$name: break main stops in main"
    # From the watchpoint's stop on the servers differ by design: OpenOCD's stop reply says
    # only SIGTRAP, quillox's names the watchpoint (so GDB shows the old and new value, and
    # steps past the store first). What follows it is checked per server below.
    if ! diff -u <(sed '/^Hardware watchpoint 2: .*/,$d' "$WORK/$name.o.flt") \
                 <(sed '/^Hardware watchpoint 2: .*/,$d' "$WORK/$name.q.flt"); then
        fail "$name: the transcripts through OpenOCD and quillox differ"
    fi
}

head -c 40000 /dev/urandom >"$WORK/nor.bin"
arm-none-eabi-objcopy -I binary -O elf32-littlearm -B arm --change-section-address .data=0x80000000 \
    "$WORK/nor.bin" "$WORK/nor.elf" || { echo "FAIL: no NOR image"; exit 1; }
OPENOCD_EXTRA="-c 'chip.cpu configure -work-area-phys 0x40008000 -work-area-size 0x4000 -work-area-backup 0' -c 'flash bank nor cfi 0x80000000 0x200000 2 2 chip.cpu'"
compare nor "$WORK/nor.elf" nor_script
OPENOCD_EXTRA=
grep -q "^0x80009c30:" "$WORK/nor.q.flt" || fail "nor: the image's end reads back"

for state in arm thumb; do
    compare calls_$state "$PROGRAMS/calls_$state.elf" common_script
    grep -q "Value returned is .* = {first = -20, second = 15}" "$WORK/calls_$state.q.flt" ||
        fail "calls_$state: finish shows the returned struct"
    grep -q "^\$[0-9]* = 610$" "$WORK/calls_$state.q.flt" || fail "calls_$state: the global holds fib(15)"
    grep -q "^\$[0-9]* = 0x1234$" "$WORK/calls_$state.q.flt" || fail "calls_$state: set var writes memory"
    tr '\n' '|' <"$WORK/calls_$state.q.flt" |
        grep -q "Hardware watchpoint 2: results.word\[3\]||Old value = 0|New value = 204|.*|\$[0-9]* = 204|" ||
        fail "calls_$state: the watchpoint's stop shows its old and new value"
    grep -q "^\$[0-9]* = 204$" "$WORK/calls_$state.o.flt" || fail "calls_$state: OpenOCD stops at the watchpoint too"
    compare interwork_$state "$PROGRAMS/interwork_$state.elf" interwork_script
    grep -q "^\$[0-9]* = 178$" "$WORK/interwork_$state.q.flt" || fail "interwork_$state: Thumb -> ARM -> Thumb -> ARM gives 178"
done

# A step takes both units, so a write watchpoint cannot be armed during it: the store that
# `next` single-steps over must still stop as that watchpoint's hit (found by its bytes).
for state in arm thumb; do
    start_sim
    start_quillox
    cat >"$WORK/stepwatch.gdb" <<GDB
set confirm off
set pagination off
target remote :$GDB_PORT
load
break calls.c:32
continue
watch results.word[3]
next
print results.word[3]
detach
GDB
    run_gdb "$WORK/stepwatch.gdb" "$PROGRAMS/calls_$state.elf" "$WORK/stepwatch_$state.txt"
    kill "$SERVER_PID"; wait "$SERVER_PID"
    stop_sim
    tr '\n' '|' <"$WORK/stepwatch_$state.txt" |
        grep -q "Hardware watchpoint 2: results.word\[3\]||Old value = 0|New value = 204|" ||
        { fail "stepwatch_$state: next over a watched store stops at the watchpoint"; cat "$WORK/stepwatch_$state.txt"; }
done

# --- quillox only: monitor, interrupt, a second client, errors ---
start_sim
start_quillox
cat >"$WORK/q2.gdb" <<GDB
set confirm off
set pagination off
target remote :$GDB_PORT
load
break main
continue
set var results.word[0] = 100000000
delete
shell (sleep 1; kill -INT \$PPID) &
continue
print results.word[1] > 0
monitor DEVICE 0x3F0F0F0F
monitor LOAD 0x40000008
detach
GDB
ELF=$PROGRAMS/count_arm.elf
run_gdb "$WORK/q2.gdb" "$ELF" "$WORK/q2.txt"
grep -q "Program received signal SIGINT" "$WORK/q2.txt" || fail "Ctrl-C in GDB stops the running loop"
grep -q '^\$1 = 1$' "$WORK/q2.txt" || fail "the loop had counted when it was interrupted"
grep -q "Target ID = 3F0F0F0F" "$WORK/q2.txt" || fail "monitor shows the command's messages"
# The program ran on after the detach, and a second client finds the server listening.
cat >"$WORK/q3.gdb" <<GDB
target remote :$GDB_PORT
print results.word[1] > 1000
detach
GDB
run_gdb "$WORK/q3.gdb" "$ELF" "$WORK/q3.txt"
grep -q '^\$1 = 1$' "$WORK/q3.txt" || fail "a second client connects after the detach, the program ran on"
# load into the NOR flash: vFlash through the flash agent, which borrows RAM and gives it back.
cat >"$WORK/q4.gdb" <<GDB
set confirm off
target remote :$GDB_PORT
set var *(int*)0x40000100 = 0x1234
set var *(int*)0x4000FF00 = 0x5678
load
print/x *(int*)0x40000100
print/x *(int*)0x4000FF00
dump binary memory $WORK/nor.back 0x80000000 0x80009c40
detach
GDB
run_gdb "$WORK/q4.gdb" "$WORK/nor.elf" "$WORK/q4.txt"
cmp -s "$WORK/nor.bin" "$WORK/nor.back" || fail "load into the NOR flash reads back as the image"
grep -q '^\$1 = 0x1234$' "$WORK/q4.txt" && grep -q '^\$2 = 0x5678$' "$WORK/q4.txt" ||
    fail "the RAM the flash agent borrowed is given back"
# Broken packets get error replies, and the server survives a client that vanishes.
if command -v python3 >/dev/null; then
    python3 - "$GDB_PORT" >"$WORK/raw.txt" 2>&1 <<'PY' || fail "raw packets (see below)"
import socket, sys, time
def frame(payload):
    return b"$" + payload + b"#%02x" % (sum(payload) % 256)
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=60)
def exchange(data, want):
    s.sendall(data)
    got = b""
    while not got.endswith(want[-3:]) and len(got) < 4096:
        got += s.recv(4096)
    assert want in got, (data, got)
E01 = frame(b"E01")
OK = frame(b"OK")
exchange(b"$g#00", b"-")                             # bad checksum: asked again
exchange(frame(b"m20000000,4"), E01)                 # outside the memory map
exchange(frame(b"M80000000,4:00000000"), E01)        # flash outside a vFlash sequence
exchange(frame(b"M40000100,4:78563412"), OK)         # RAM
exchange(frame(b"m40000100,4"), frame(b"78563412"))
exchange(frame(b"X40000104,2:}\x03}]"), OK)                # binary data escaped: '#' and '}'
exchange(frame(b"m40000104,2"), frame(b"237d"))
exchange(frame(b"X40000104,3:}\x03"), E01)               # fewer bytes than the length
exchange(b"$" + b"a" * 200000 + b"#00", E01)         # oversized
exchange(frame(b"Z1,40000040,4"), OK)
exchange(frame(b"Z1,40000044,4"), OK)
exchange(frame(b"Z2,40000008,4"), E01)               # both units taken
s.close()  # gone without detaching
time.sleep(0.5)
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=60)
exchange(frame(b"?"), frame(b"T05thread:1;"))
exchange(frame(b"D"), OK)
print("raw ok")
PY
    grep -q "raw ok" "$WORK/raw.txt" || { fail "raw protocol checks"; cat "$WORK/raw.txt"; }
fi
kill "$SERVER_PID"; wait "$SERVER_PID"; status=$?
[ "$status" -eq 0 ] || fail "quillox GDB ends with status 0 on SIGTERM after several clients (got $status)"

if [ "$FAILURES" -ne 0 ]; then
    for f in q2.txt q3.txt q4.txt q.err; do echo "--- $f"; cat "$WORK/$f" 2>/dev/null | head -80; done
    exit 1
fi
echo "all GDB server checks passed"
