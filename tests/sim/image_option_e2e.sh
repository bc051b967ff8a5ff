#!/bin/bash
# quillox-sim --image refuses bad input before it listens: exit status 2, the file named
# and what is wrong, no port announced. A good image is taken and the server listens.
# Usage: image_option_e2e.sh path/to/quillox-sim path/to/built/programs
set -u
SIM=$1
PROGRAMS=$2
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
FAILURES=0
pass() { echo "ok: $1"; }
fail() { echo "FAIL: $1"; FAILURES=$((FAILURES + 1)); }

refused() {  # description, expected message (fixed string), image file
    timeout 10 "$SIM" --port 0 --image "$3" >"$WORK/out" 2>"$WORK/err"
    local status=$?
    if [ "$status" -ne 2 ]; then fail "$1: exit status $status, expected 2"; return; fi
    if [ -s "$WORK/out" ]; then fail "$1: announced a port: $(cat "$WORK/out")"; return; fi
    if ! grep -qF -- "$2" "$WORK/err"; then fail "$1: message '$(cat "$WORK/err")' lacks '$2'"; return; fi
    pass "$1"
}

printf 'not an image\n' >"$WORK/text.bin"
printf ':0400000001020304F3\n:00000001FF\n' >"$WORK/checksum.hex"
printf ':020000042000DA\n:0400000020000000DC\n:00000001FF\n' >"$WORK/unmapped.hex"
head -c 30 "$PROGRAMS/checksum_arm.elf" >"$WORK/short.elf"
refused "missing file" "quillox-sim: $WORK/none.elf: cannot open: No such file or directory" "$WORK/none.elf"
refused "directory" "quillox-sim: $WORK: is a directory" "$WORK"
refused "neither format" "quillox-sim: $WORK/text.bin: neither an ELF file nor Intel HEX" "$WORK/text.bin"
refused "HEX checksum" "quillox-sim: $WORK/checksum.hex: line 1: checksum 0xF3, expected 0xF2" "$WORK/checksum.hex"
refused "ELF cut short" "quillox-sim: $WORK/short.elf: ELF header cut short (30 bytes)" "$WORK/short.elf"
refused "outside the map" "quillox-sim: $WORK/unmapped.hex: 0x20000000 (in 0x20000000..0x20000003) is outside the memory map" "$WORK/unmapped.hex"

# Good images (an ELF and a HEX file together) are taken and the server announces its port.
timeout 10 "$SIM" --port 0 --image "$PROGRAMS/checksum_flash_arm.hex" --image "$PROGRAMS/count_thumb.elf" \
    >"$WORK/out" 2>"$WORK/err" &
PID=$!
for _ in $(seq 50); do [ -s "$WORK/out" ] && break; sleep 0.1; done
PORT=$(head -n1 "$WORK/out")
case "$PORT" in
    ''|*[!0-9]*) fail "good images: no port announced ($(cat "$WORK/err"))";;
    *) pass "good images: listening on port $PORT";;
esac
kill "$PID" 2>/dev/null
wait "$PID" 2>/dev/null

if [ "$FAILURES" -ne 0 ]; then echo "$FAILURES check(s) failed"; exit 1; fi
echo "all --image checks passed"
