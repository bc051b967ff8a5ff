#!/usr/bin/env python3
"""Turns the SVF subset the test files use into XSVF (Xilinx XAPP503), to make the XSVF
fixtures from the SVF ones: STATE (one XSTATE per state named), ENDIR/ENDDR, SIR, SDR (TDI, TDO and
MASK carried over as SVF does), RUNTEST in TCK and/or SEC (as XWAIT in Run-Test/Idle at
1 MHz), comments (as XCOMMENT). FREQUENCY and TRST OFF are passed over.
--split N: an SDR with TDO longer than N bits goes out in N-bit pieces (XSDRTDOB, C, E).
Usage: svf_to_xsvf.py [--split N] in.svf out.xsvf"""
import re
import struct
import sys

STATES = {name: code for code, name in enumerate(
    "RESET IDLE DRSELECT DRCAPTURE DRSHIFT DREXIT1 DRPAUSE DREXIT2 DRUPDATE "
    "IRSELECT IRCAPTURE IRSHIFT IREXIT1 IRPAUSE IREXIT2 IRUPDATE".split())}


def value_bytes(value, nbits):
    return value.to_bytes((nbits + 7) // 8, "big")


def statements(text):
    """(line, words, comment) per statement; values as ('HEX', int)."""
    line = 1
    words, start, comment = [], None, None
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\n":
            line += 1
        elif c == "!" or text.startswith("//", i):
            end = text.find("\n", i)
            end = len(text) if end < 0 else end
            yield line, None, text[i:end].lstrip("!/ ")
            i = end
            continue
        elif c == "(":
            end = text.index(")", i)
            digits = re.sub(r"\s", "", text[i + 1:end])
            line += text[i:end].count("\n")
            words.append(("HEX", int(digits, 16)))
            i = end
        elif c == ";":
            if words:
                yield start, words, None
            words, start = [], None
        elif not c.isspace():
            m = re.match(r"[A-Za-z0-9.+\-_]+", text[i:])
            if start is None:
                start = line
            words.append(m.group(0).upper())
            i += len(m.group(0))
            continue
        i += 1


def convert(text, split):
    out = bytearray()
    sdr_size = None
    pattern = {"SIR": {}, "SDR": {}}
    for line, words, comment in statements(text):
        if words is None:
            out += b"\x16" + comment.encode() + b"\x00"
            continue
        cmd = words[0]
        if cmd in ("FREQUENCY", "TRST"):
            continue
        if cmd == "STATE":
            for state in words[1:]:  # a path goes one XSTATE per step
                out += bytes([0x12, STATES[state]])
        elif cmd in ("ENDIR", "ENDDR"):
            out += bytes([0x13 if cmd == "ENDIR" else 0x14, 0 if words[1] == "IDLE" else 1])
        elif cmd == "RUNTEST":
            rest = [w for w in words[1:] if w not in ("IDLE",)]
            usecs = 0
            for k, w in enumerate(rest):
                if w == "TCK":
                    usecs = max(usecs, int(rest[k - 1]))
                elif w == "SEC":
                    usecs = max(usecs, int(float(rest[k - 1]) * 1e6))
            out += bytes([0x17, 1, 1]) + struct.pack(">I", usecs)
        elif cmd in ("SIR", "SDR"):
            n = int(words[1])
            p = pattern[cmd]
            fields = {words[k]: words[k + 1][1] for k in range(2, len(words), 2)}
            if p.get("n") != n:
                p.clear()
                p["n"] = n
                p["MASK"] = (1 << n) - 1
            for key in ("TDI", "MASK"):
                if key in fields:
                    p[key] = fields[key]
            tdi = p["TDI"]
            if cmd == "SIR":
                out += bytes([0x02, n]) + value_bytes(tdi, n)
                continue
            tdo = fields.get("TDO")
            pieces = [(0, n)]
            if tdo is not None and split and n > split:
                pieces = [(k, min(split, n - k)) for k in range(0, n, split)]
            for index, (first, size) in enumerate(pieces):
                part = lambda v: (v >> first) & ((1 << size) - 1)
                if size != sdr_size:
                    out += b"\x08" + struct.pack(">I", size)
                    sdr_size = size
                out += b"\x01" + value_bytes(part(p["MASK"]) if tdo is not None else 0, size)
                if tdo is None:
                    out += b"\x03" + value_bytes(part(tdi), size)
                    continue
                code = 0x09
                if len(pieces) > 1:
                    code = 0x0F if index == 0 else 0x11 if index == len(pieces) - 1 else 0x10
                out += bytes([code]) + value_bytes(part(tdi), size) + value_bytes(part(tdo), size)
        else:
            raise SystemExit("line %d: %s is not converted" % (line, cmd))
    return bytes(out + b"\x00")


def main():
    args = sys.argv[1:]
    split = 0
    if args[0] == "--split":
        split = int(args[1])
        args = args[2:]
    with open(args[0]) as f:
        data = convert(f.read(), split)
    with open(args[1], "wb") as f:
        f.write(data)


main()
