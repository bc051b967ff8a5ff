#!/usr/bin/env bash
# Runs the demo batch file against a quillox-sim that this script starts and stops.
# Usage: examples/demo.sh [directory]
# The directory holds quillox and quillox-sim: a build directory (build/ beside
# examples/ when not given) or where they are installed, such as /usr/bin (found on
# PATH when not given and there is no build/, as for an installed copy of the demo).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
default="$here/../build"
[ -d "$default" ] || default="$(dirname "$(command -v quillox-sim || echo "$default/quillox-sim")")"
build="$(cd "${1:-$default}" && pwd)"
work="$(mktemp -d)"
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The simulator picks a free port and prints it on its first line.
# The core runs freely (no --still): the flash agent the demo starts has to run.
coproc SIM { exec "$build/quillox-sim" --port 0; }
sim_pid=$SIM_PID
read -r -t 10 port <&"${SIM[0]}"
echo "quillox-sim listening on 127.0.0.1:$port"

# A build tree has the agent in agent/; an installed copy in share/quillox/agent beside bin/.
agent="$build/agent/quillox-agent.hex"
[ -f "$agent" ] || agent="$build/../share/quillox/agent/quillox-agent.hex"
if [ ! -f "$agent" ]; then
  echo "No $agent: the flash agent is built with Debian's gcc-arm-none-eabi (.ci/install-deps installs it)." >&2
  exit 1
fi
cp "$here"/demo.qlx "$here"/demo-data/* "$agent" "$work"/
cd "$work"
# Messages (and, with -v, the echo of each batch line) come on the standard
# error stream. The standard output carries the bit-by-bit JTAG trace along with
# the register dump and memory listings: keep it in a file and show the dump and
# listings afterwards.
set +e
"$build/quillox" -a "tcp:127.0.0.1:$port" -v BATCH demo.qlx 2>&1 >stdout.txt | tee stderr.txt
status=${PIPESTATUS[0]}
set -e
echo
echo "What the commands showed on the standard output (the JTAG trace left out):"
grep -v -E '^(scan in |[01 ]*$|-->|---|i=|send address|\.\.\.programming)' stdout.txt || true
echo
echo "The JTAG trace of this run: $(wc -l < log.txt) lines, in log.txt and on the standard output."
if [ "$status" -ne 0 ] || ! grep -q '^== Demo complete' stderr.txt; then
  echo "The demo did not complete (quillox status $status)." >&2
  exit 1
fi
echo "The demo completed."
