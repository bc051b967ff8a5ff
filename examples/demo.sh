#!/usr/bin/env bash
# Runs the demo batch file against a quillox-sim that this script starts and stops.
# Usage: examples/demo.sh [build-directory]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
work="$(mktemp -d)"
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The simulator picks a free port and prints it on its first line.
coproc SIM { exec "$build/quillox-sim" --port 0 --agent; }
sim_pid=$SIM_PID
read -r -t 10 port <&"${SIM[0]}"
echo "quillox-sim listening on 127.0.0.1:$port"

cp "$here"/demo.qlx "$here"/demo-data/* "$work"/
cd "$work"
# The JTAG trace goes to log.txt as well as the standard output; the demo shows
# the messages and the register dump, and keeps the trace out of the way.
set +e
"$build/quillox" -a "tcp:127.0.0.1:$port" -v -D "SIM=127.0.0.1:$port" BATCH demo.qlx > trace.txt
status=$?
set -e
echo "quillox exited with status $status; the JTAG trace of the last run had $(wc -l < log.txt) lines"
exit $status
