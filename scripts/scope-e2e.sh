#!/usr/bin/env bash
# The whole program's CPU with the scope open, measured from outside: the real tornavex
# under Xvfb on the simulated board, Test at RATE_HZ, the scope shown live ("1 s"); CPU is
# utime+stime from /proc/PID/stat over wall time (the simulator's loop steps included, as
# they run inside the reads). A preloaded probe (perf/scope/QuorlanProbe.cpp) reads the
# board's status register so that a FIFO overflow shows. Needs -DTORNAVEX_BENCH=ON.
#   scripts/scope-e2e.sh [BUILD_DIR] [RATE_HZ] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/xdrive.sh
build=${1:-build}
rate=${2:-500000}
seconds=${3:-30}
probe=$(mktemp)

start_display
start_program "$build" LD_PRELOAD="$PWD/$build/libquorlan_probe.so" QUORLAN_PROBE_OUT="$probe"
[ "${NO_SCOPE:-}" ] || open_scope
# Polling on first: the data window's first showing is not part of the run.
click_poll
sleep 1
set_rate "$rate"
press_test
sleep 3 # the first fill of the history's memory is not the steady state

ticks() { awk '{print $14 + $15}' "/proc/$program/stat"; }
hz=$(getconf CLK_TCK)
first=$(ticks)
start=$(date +%s.%N)
sleep "$seconds"
last=$(ticks)
end=$(date +%s.%N)
sleep 0.5
status=$(cat "$probe")
rm -f "$probe"
python3 - "$first" "$last" "$start" "$end" "$hz" "$rate" "$status" <<'PY'
import sys
first, last, start, end, hz = (float(v) for v in sys.argv[1:6])
cpu = (last - first) / hz / (end - start) * 100
print(f"rate {sys.argv[6]} Hz, {end - start:.1f} s: CPU {cpu:.1f} % of one core; board {sys.argv[7]}")
sys.exit(1 if "overflow=1" in sys.argv[7] else 0)
PY
