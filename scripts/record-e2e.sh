#!/usr/bin/env bash
# Records CSV from the simulated board through the console's own windows for a while, and
# measures from outside the process: CPU from /proc/PID/stat over the recording, rows in
# the file against the samples read, the board's FIFO overflow bit, and the worst lateness
# of the window's event loop. Needs a build with -DTORNAVEX_BENCH=ON (record_drive).
#   scripts/record-e2e.sh [BUILD_DIR] [RATE_HZ] [SECONDS]
# With BASELINE=1 the same run goes without a recording, for comparison.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rate=${2:-500000}
seconds=${3:-60}
work=$(mktemp -d)
file=$work/e2e.csv
trap 'rm -rf "$work"' EXIT

display_pid=
if command -v Xvfb >/dev/null; then
    display=:$((90 + RANDOM % 100))
    Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    display_pid=$!
    sleep 1
    export DISPLAY=$display QT_QPA_PLATFORM=xcb
else
    export QT_QPA_PLATFORM=offscreen
fi

target=$file
[ "${BASELINE:-0}" = 1 ] && target=-
# The probe (perf/scope/QuorlanProbe.cpp) notes when the FIFO first overflowed, if ever.
LD_PRELOAD="$PWD/$build/libquorlan_probe.so" QUORLAN_PROBE_OUT="$work/probe" \
    "$build/record_drive" "$rate" "$seconds" "$target" >"$work/result.json" 2>"$work/log" &
pid=$!
until grep -q recording "$work/log" 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || { cat "$work/log" >&2; exit 1; }
    sleep 0.05
done
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null; }
hz=$(getconf CLK_TCK)
first=$(ticks)
start=$(date +%s.%N)
last=$first
lastAt=$start
while kill -0 "$pid" 2>/dev/null; do
    if now=$(ticks) && [ -n "$now" ]; then
        last=$now
        lastAt=$(date +%s.%N)
    fi
    sleep 0.5
done
wait "$pid"
[ -n "$display_pid" ] && { kill "$display_pid" 2>/dev/null || true; }
[ -f "$work/probe" ] && echo "probe: $(cat "$work/probe")"

python3 - "$target" "$work/result.json" "$first" "$last" "$start" "$lastAt" "$hz" <<'PY'
import json, sys
path, result, first, last, start, end, hz = sys.argv[1:]
res = json.loads(open(result).read())
cpu = (int(last) - int(first)) / int(hz) / (float(end) - float(start))
if path == '-':
    print("without a recording")
    print(f"FIFO overflow: {'yes' if res['overflow'] else 'no'}; scope open: {'yes' if res['scope'] else 'no'}")
    print(f"worst event-loop lateness {res['worstLateMs']:.0f} ms; late by 30 ms or more {len(res['late'])} times")
    print(f"CPU {100 * cpu:.1f} % of one core")
    sys.exit(0)
rows = 0
with open(path) as f:
    next(f)
    for line in f:
        if not line.startswith('#'):
            rows += 1
side = json.load(open(path + '.json'))
print(f"rate {side['rate']:.0f} Hz, {side['elapsedSeconds']:.1f} s recorded")
print(f"rows {rows}, samples read {side['samplesRead']}, written {side['samplesWritten']}")
print(f"samples read per second {side['samplesReadPerSecond']:.0f}")
print(f"FIFO overflow: {'yes' if res['overflow'] else 'no'}; scope open: {'yes' if res['scope'] else 'no (not in this build)'}")
print(f"starting the recording took {res['startMs']:.0f} ms")
print(f"worst event-loop lateness {res['worstLateMs']:.0f} ms, {res['worstAtMs'] / 1000:.1f} s in")
if res['late']:
    print(f"late by 30 ms or more {len(res['late'])} times:", ", ".join(res['late'][:20]))
print(f"CPU {100 * cpu:.1f} % of one core")
ok = rows == side['samplesRead'] == side['samplesWritten'] and not res['overflow']
print("OK" if ok else "FAILED")
sys.exit(0 if ok else 1)
PY
