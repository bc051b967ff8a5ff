#!/bin/bash
# gdb-multiarch through quillox's GDB server on the AT91SAM7S256 model running an interrupt
# program (PIT interrupts through the AIC): $r13_irq written from supervisor mode reads
# back as written, and the IRQ handler, entered by the hardware, runs on that stack.
# Usage: gdb_banked_irq_e2e.sh path/to/quillox path/to/quillox-sim sam7s_pit_count.elf
# Exits 77 (skipped) without gdb-multiarch.
set -u
QUILLOX=$(realpath "$1")
SIM=$(realpath "$2")
ELF=$(realpath "$3")
command -v gdb-multiarch >/dev/null || { echo "SKIP: gdb-multiarch not found"; exit 77; }
. "$(dirname "$0")/../support/board.sh"
WORK=$(mktemp -d)
SERVER_PID=
cleanup() {
    [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null
    [ -n "${BOARD_PID:-}" ] && stop_board "$BOARD_PID"
    rm -rf "$WORK"
}
trap cleanup EXIT
cd "$WORK" || exit 1
start_board 300 sim.out sim.err --chip at91sam7s256
timeout 300 "$QUILLOX" -q -b at91sam7s256 -a "tcp:127.0.0.1:$BOARD_PORT" PROGRAM "$ELF" verify >/dev/null 2>program.err ||
    { echo "FAIL: PROGRAM"; cat program.err; exit 1; }
start_gdb_server server.err -b at91sam7s256 -a "tcp:127.0.0.1:$BOARD_PORT"
# From the entry, as after a reset: the start-up code sets the IRQ stack, so the register
# is written once main runs (supervisor mode), 64 bytes below the stack's top.
cat >irq.gdb <<GDB
set confirm off
set pagination off
target remote :$GDB_PORT
set \$cpsr = 0xd3
set \$pc = _start
hbreak main
continue
info threads
delete
print/x \$cpsr & 0x1f
print/x \$r13_irq
set \$r13_irq = (unsigned int) &__irq_stack_top - 0x40
print/x \$r13_irq
hbreak *system_interrupt
continue
print/x \$cpsr & 0x1f
print/x \$sp
print/x \$r13_irq
detach
GDB
timeout 200 gdb-multiarch -q -batch -ex 'set remotetimeout 60' -x irq.gdb "$ELF" >irq.txt 2>&1
FAILURES=0
check() {  # what, line pattern
    grep -q "$2" irq.txt || { echo "FAIL: $1"; FAILURES=$((FAILURES + 1)); }
}
# The core is the one thread, named in every stop: GDB never meets a new one.
check "the core is GDB's thread 1" '^\* 1 *Thread 1 '
grep -q "New Thread" irq.txt && { echo "FAIL: GDB was told of a thread it did not know"; FAILURES=$((FAILURES + 1)); }
check "main runs in supervisor mode" '^\$1 = 0x13$'
check "the start-up code set the IRQ stack at its top" '^\$2 = 0x20fc00$'
check "\$r13_irq reads back as written" '^\$3 = 0x20fbc0$'
check "the handler runs in IRQ mode" '^\$4 = 0x12$'
check "the handler's stack is the value written" '^\$5 = 0x20fbc0$'
check "\$r13_irq is the IRQ mode's own stack pointer" '^\$6 = 0x20fbc0$'
if [ "$FAILURES" -ne 0 ]; then
    cat irq.txt
    exit 1
fi
echo "banked IRQ stack pointer checks passed"
