#!/usr/bin/env python3
"""gdb-multiarch through quillox's GDB server on quillox-sim running each modelled chip
with its board file: the memory map GDB receives holds every region of the board file
(io included), and a peripheral register reads its documented reset value.

Usage: gdb_board_chips_e2e.py QUILLOX QUILLOX_SIM BOARDS_DIR
Exits 77 (skipped) without gdb-multiarch.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import tomllib

QUILLOX, SIM, BOARDS = sys.argv[1:4]
if shutil.which("gdb-multiarch") is None:
    print("SKIP: gdb-multiarch not found")
    sys.exit(77)
WORK = tempfile.mkdtemp(prefix="quillox-gdb-chips-")
failures = []

# The register and its reset value, from the part's manual.
CHIPS = [
    # UM10139, UART0: U0LSR resets to 0x60 (THRE and TEMT: the transmitter is empty).
    ("lpc2148", "lpc2148", 0xE000C014, 0x60),
    # AT91SAM7S data sheet, DBGU: DBGU_CIDR of the AT91SAM7S256 reads 0x270B0940.
    ("at91sam7s256", "at91sam7s256", 0xFFFFF240, 0x270B0940),
]


def joined(ranges):
    """The ranges with those that touch made one."""
    result = []
    for low, high in sorted(ranges):
        if result and result[-1][1] == low:
            result[-1] = (result[-1][0], high)
        else:
            result.append((low, high))
    return result


def wait_for(path, pattern, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        with open(path, "rb") as f:
            found = re.search(pattern, f.read())
        if found:
            return found
        time.sleep(0.05)
    return None


for board_name, chip, address, value in CHIPS:
    with open(os.path.join(BOARDS, board_name + ".toml"), "rb") as f:
        board = tomllib.load(f)
    sim_out = os.path.join(WORK, chip + ".sim")
    server_err = os.path.join(WORK, chip + ".server")
    with open(sim_out, "wb") as out:
        sim = subprocess.Popen([SIM, "--port", "0", "--chip", chip], stdout=out, stderr=subprocess.DEVNULL)
    server = None
    try:
        port = wait_for(sim_out, rb"^(\d+)\n")
        if port is None:
            raise RuntimeError("quillox-sim announced no port")
        with open(server_err, "wb") as errors:
            server = subprocess.Popen([QUILLOX, "-a", "tcp:127.0.0.1:" + port.group(1).decode(), "-b", board_name,
                                       "GDB", "0"], stdout=subprocess.DEVNULL, stderr=errors, cwd=WORK)
        listening = wait_for(server_err, rb"Listening for GDB on port (\d+)")
        if listening is None:
            raise RuntimeError("quillox does not listen: " + open(server_err).read())
        gdb = subprocess.run(["gdb-multiarch", "-nx", "-batch", "-ex", "set architecture armv4t",
                              "-ex", "target remote 127.0.0.1:" + listening.group(1).decode(),
                              "-ex", "info mem", "-ex", "x/1xw 0x%08x" % address, "-ex", "detach"],
                             capture_output=True, text=True, timeout=120)
        text = gdb.stdout + gdb.stderr
        # "info mem": Num Enb Low Addr High Addr Attrs, one line per region.
        shown = {(int(low, 16), int(high, 16))
                 for low, high in re.findall(r"^\d+\s+y\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)", text, re.M)}
        wanted = {(r["start"], r["start"] + r["size"]) for r in board["region"]}
        # A flash region comes as one entry per run of equal sectors (each with its
        # erase size): compared as the address ranges they cover together.
        shown, wanted = joined(shown), joined(wanted)
        if shown != wanted:
            failures.append("%s: GDB's memory map %s is not the board file's %s" % (chip, sorted(shown), sorted(wanted)))
        read = re.search(r"0x%08x[^:]*:\s+0x([0-9a-f]{8})" % address, text)
        if read is None or int(read.group(1), 16) != value:
            failures.append("%s: x/1xw 0x%08X gave %s, 0x%08X wanted\n%s" %
                            (chip, address, read.group(1) if read else "nothing", value, text))
        elif shown == wanted:
            print("ok: %s: the memory map is the board file's, and 0x%08X reads 0x%08X" % (chip, address, value))
    except Exception as error:  # one chip that cannot be checked is a failure; the other still runs
        failures.append("%s: %r" % (chip, error))
    finally:
        for process in (server, sim):
            if process is not None and process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()

shutil.rmtree(WORK, ignore_errors=True)
for failure in failures:
    print("FAIL: " + failure)
sys.exit(1 if failures else 0)
