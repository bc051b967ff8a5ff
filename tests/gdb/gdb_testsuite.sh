#!/bin/bash
# A selection of GDB's own testsuite (gdb.base, DejaGnu) run against `quillox GDB` on
# quillox-sim, with the programs cross-built by arm-none-eabi-gcc (newlib for the C
# library). Nothing is fetched: the GDB source must be present, for example from
#   apt-get source gdb        (with a deb-src line for the Debian archive enabled)
# Usage: gdb_testsuite.sh path/to/quillox path/to/quillox-sim path/to/gdb-source [TEST.exp...]
# Prints the PASS/FAIL counts per file; the logs stay in $GDB_TESTSUITE_WORK (or a
# temporary directory that is named). Exits 77 (skipped) without the source or tools.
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
# The test programs' start-up code, and the results block it records main's result in.
printf '#include "results.h"\nDEFINE_RESULTS(0);\n' >"$WORK/results.c"
arm-none-eabi-gcc -mcpu=arm7tdmi -c "$HERE/../programs/common/start.S" -I "$HERE/../programs/common" \
    -o "$WORK/start.o" || exit 1
arm-none-eabi-gcc -mcpu=arm7tdmi -c "$WORK/results.c" -I "$HERE/../programs/common" -o "$WORK/results.o" || exit 1
export QX_START_OBJECT="$WORK/start.o $WORK/results.o"
export QX_LINKER_SCRIPT="$HERE/../programs/common/ram.ld"
export QX_START_SERVER="$HERE/testsuite/start_server.sh $QUILLOX $SIM"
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
FILES=()
for test in "${TESTS[@]}"; do FILES+=("gdb.base/${test%.exp}.exp"); done
(cd "$WORK" && runtest --tool gdb --target_board quillox-sim "${FILES[@]}" >"$WORK/runtest.out" 2>&1)
echo "logs: $WORK/gdb.log, $WORK/gdb.sum"
# One line per file: its PASS and FAIL counts (other results in the .sum).
awk '/^Running .*\.exp \.\.\.$/ { file = $2; sub(".*/", "", file); order[++n] = file }
     /^PASS: / { pass[file]++ } /^FAIL: / { fail[file]++ }
     END { printf "%-20s %6s %6s\n", "file", "PASS", "FAIL"
           for (i = 1; i <= n; i++) { f = order[i]; printf "%-20s %6d %6d\n", f, pass[f], fail[f]; tp += pass[f]; tf += fail[f] }
           printf "%-20s %6d %6d\n", "total", tp, tf }' "$WORK/gdb.sum"
