#!/bin/bash
# A selection of GDB's own testsuite (gdb.base, DejaGnu) run against `quillox GDB` on
# quillox-sim, with the programs cross-built by arm-none-eabi-gcc (newlib for the C
# library). Nothing is fetched: the GDB source must be present, for example from
#   apt-get source gdb        (with a deb-src line for the Debian archive enabled)
# Usage: gdb_testsuite.sh path/to/quillox path/to/quillox-sim path/to/gdb-source [TEST.exp...]
# Prints the PASS/FAIL counts per file; the logs stay in $GDB_TESTSUITE_WORK (or a
# temporary directory that is named). Exits 77 (skipped) without the source or tools.
# GDB_TESTSUITE_SERVER=openocd runs the same files against OpenOCD's GDB server (stock
# arm7tdmi target) on the same simulator instead, for comparison. Each file's run is
# bounded by GDB_TESTSUITE_FILE_TIMEOUT seconds (default 600), so a hang ends as "timeout".
# GDB_TESTSUITE_GDBFLAGS adds GDB options (e.g. "-x FILE"); GDB_TESTSUITE_SOFTWARE_WATCHPOINTS=1
# tells the tests the board has no hardware watchpoints, so they use GDB's software ones
# (`set can-use-hw-watchpoints 0`) and expect what GDB then says.
set -u
QUILLOX=$(realpath "$1")
SIM=$(realpath "$2")
GDB_SRC=${3:-}
shift 3 2>/dev/null || shift $#
HERE=$(cd "$(dirname "$0")" && pwd)
TESTS=("$@")
[ ${#TESTS[@]} -gt 0 ] || TESTS=(break step-test finish return watchpoint call-ar-st funcargs setvar display until
                                 advance recurse store restore)
[ -n "$GDB_SRC" ] && [ -d "$GDB_SRC/gdb/testsuite/gdb.base" ] || { echo "SKIP: no GDB source"; exit 77; }
for tool in runtest gdb-multiarch arm-none-eabi-gcc; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool not found"; exit 77; }
done
[ -f "$(arm-none-eabi-gcc -mcpu=arm7tdmi -print-file-name=libc.a)" ] || { echo "SKIP: no newlib"; exit 77; }
WORK=${GDB_TESTSUITE_WORK:-$(mktemp -d)}
mkdir -p "$WORK/boards"
cp "$HERE/testsuite/quillox-sim.exp" "$WORK/boards/"
[ "${GDB_TESTSUITE_SOFTWARE_WATCHPOINTS:-0}" = 1 ] &&
    echo "set_board_info gdb,no_hardware_watchpoints 1" >>"$WORK/boards/quillox-sim.exp"
# The test programs' start-up code, and the results block it records main's result in.
# GDB's tests end a program at a breakpoint on exit (a stub's exit is not reported as
# one), so main's return goes through an exit that records the status and spins; it
# also stands in for newlib's, whose clean-up needs start files these programs lack.
cat >"$WORK/results.c" <<'C'
#include "results.h"
DEFINE_RESULTS(0);
int __real_main(int argc, char **argv, char **envp);
void exit(int status) {
  results.status = (uint32_t)status;
  results.done = RESULTS_DONE;
  for (;;) {
  }
}
int __wrap_main(void) { exit(__real_main(0, 0, 0)); }
C
arm-none-eabi-gcc -mcpu=arm7tdmi -c "$HERE/../programs/common/start.S" -I "$HERE/../programs/common" \
    -o "$WORK/start.o" || exit 1
arm-none-eabi-gcc -mcpu=arm7tdmi -c "$WORK/results.c" -I "$HERE/../programs/common" -o "$WORK/results.o" || exit 1
export QX_START_OBJECT="$WORK/start.o $WORK/results.o"
export QX_LINKER_SCRIPT="$HERE/../programs/common/ram.ld"
SERVER=${GDB_TESTSUITE_SERVER:-quillox}
case "$SERVER" in
    quillox) export QX_START_SERVER="$HERE/testsuite/start_server.sh $QUILLOX $SIM" ;;
    openocd) command -v openocd >/dev/null || { echo "SKIP: openocd not found"; exit 77; }
             export QX_START_SERVER="$HERE/testsuite/start_openocd.sh $SIM" ;;
    *) echo "unknown GDB_TESTSUITE_SERVER: $SERVER"; exit 2 ;;
esac
FILE_TIMEOUT=${GDB_TESTSUITE_FILE_TIMEOUT:-600}
cat >"$WORK/site.exp" <<SITE
set srcdir $GDB_SRC/gdb/testsuite
set objdir $WORK
set tool gdb
set target_triplet arm-none-eabi
set target_alias arm-none-eabi
set host_triplet x86_64-pc-linux-gnu
set build_triplet x86_64-pc-linux-gnu
set GDB gdb-multiarch
lappend boards_dir $WORK/boards
SITE
[ -n "${GDB_TESTSUITE_GDBFLAGS:-}" ] && echo "set GDBFLAGS \"$GDB_TESTSUITE_GDBFLAGS\"" >>"$WORK/site.exp"
# One runtest per file, each in its own directory under a time bound, so a file that hangs
# (the server or the target stops answering) costs its own tests only.
: >"$WORK/gdb.sum"
for test in "${TESTS[@]}"; do
    name=${test%.exp}
    mkdir -p "$WORK/$name"
    (cd "$WORK" && timeout -k 10 "$FILE_TIMEOUT" runtest --tool gdb --target_board quillox-sim \
        --outdir "$WORK/$name" "gdb.base/$name.exp" >"$WORK/$name/runtest.out" 2>&1)
    status=$?
    echo "Running gdb.base/$name.exp ..." >>"$WORK/gdb.sum"
    grep -E '^[A-Z]+: ' "$WORK/$name/gdb.sum" >>"$WORK/gdb.sum" 2>/dev/null
    [ "$status" -eq 124 ] || [ "$status" -eq 137 ] && echo "TIMEOUT: gdb.base/$name.exp after ${FILE_TIMEOUT}s" >>"$WORK/gdb.sum"
done
echo "server: $SERVER; logs: $WORK/NAME/gdb.log, $WORK/gdb.sum"
# One line per file: its PASS and FAIL counts, the other results (UNRESOLVED, UNTESTED,
# UNSUPPORTED, KFAIL, XFAIL, ...) together, and whether the file ran out of time.
awk '/^Running .*\.exp \.\.\.$/ { file = $2; sub(".*/", "", file); order[++n] = file; next }
     /^PASS: / { pass[file]++; next } /^FAIL: / { fail[file]++; next }
     /^TIMEOUT: / { late[file] = "timeout"; next } /^[A-Z]+: / { other[file]++ }
     END { printf "%-20s %6s %6s %6s\n", "file", "PASS", "FAIL", "other"
           for (i = 1; i <= n; i++) {
               f = order[i]
               printf "%-20s %6d %6d %6d %s\n", f, pass[f], fail[f], other[f], late[f]
               tp += pass[f]; tf += fail[f]; to += other[f]
           }
           printf "%-20s %6d %6d %6d\n", "total", tp, tf, to }' "$WORK/gdb.sum"
