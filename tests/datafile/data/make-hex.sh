#!/bin/sh
# Makes the Intel HEX test files from pattern-32.bin and pattern-600.bin with
# real tools. Usage: make-hex.sh INPUT_DIR OUTPUT_DIR
# Needs arm-none-eabi-objcopy (binutils-arm-none-eabi) and srec_cat (srecord).
# The committed *.hex files next to this script are its output; the unit tests
# also run it at test time when the tools are installed.
set -eu
in=$1
out=$2
objcopy=${OBJCOPY:-arm-none-eabi-objcopy}

# Two 16-byte records at 0x0000 and 0x0010 (objcopy ends lines with CR LF).
"$objcopy" -I binary -O ihex "$in/pattern-32.bin" "$out/objcopy-low.hex"
# The same data at 0x40000000: a type 4 record, then a type 5 start address.
"$objcopy" -I binary -O ihex --change-addresses 0x40000000 \
  "$in/pattern-32.bin" "$out/objcopy-high.hex"
# The same 32 bytes at 0x0000 and again at 0x0100: an address jump.
srec_cat "$in/pattern-32.bin" -binary \
  "$in/pattern-32.bin" -binary -offset 0x100 \
  -o "$out/srec-jump.hex" -intel
# 32 bytes at 0x10020 in segmented form: a type 2 record.
srec_cat "$in/pattern-32.bin" -binary -offset 0x10020 \
  -o "$out/srec-segment.hex" -intel -address-length=3
# 600 bytes from 0x4000FFF8, across a 64 KiB boundary (two type 4 records), CR LF.
srec_cat "$in/pattern-600.bin" -binary -offset 0x4000FFF8 \
  -o "$out/srec-high-crlf.hex" -intel -line-termination=crlf
