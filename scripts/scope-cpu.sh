#!/usr/bin/env bash
# The whole process's CPU at a rate with the scope open, alone and while recording CSV and
# WAV, beside the floor (the same run with the scope closed): record_drive under Xvfb,
# utime+stime from /proc/PID/stat over SECONDS after a warm-up (the history's first fill is
# not the steady state), RUNS runs of each, median. A run whose FIFO overflowed says so and
# makes the exit status 1. Needs a build with -DTORNAVEX_BENCH=ON.
#   scripts/scope-cpu.sh [BUILD_DIR] [RATE_HZ] [SECONDS] [RUNS]
# CONFIGS="floor scope" measures only those (of floor, scope, csv, wav).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rate=${2:-500000}
seconds=${3:-30}
runs=${4:-3}
warmup=3
work=$(mktemp -d)
display=:$((100 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
export DISPLAY=$display QT_QPA_PLATFORM=xcb
sleep 1
hz=$(getconf CLK_TCK)
overflowed=0

# run NAME TARGET [env...]: one run; prints its CPU in % of a core.
run() {
    local name=$1 target=$2
    shift 2
    rm -f "$work/log" "$work/probe" "$work"/rec.*
    env "$@" LD_PRELOAD="$(realpath "$build")/libquorlan_probe.so" QUORLAN_PROBE_OUT="$work/probe" \
        "$build/record_drive" "$rate" $((seconds + warmup + 1)) "$target" \
        >"$work/result.json" 2>"$work/log" &
    local pid=$!
    until grep -q recording "$work/log" 2>/dev/null; do
        kill -0 "$pid" 2>/dev/null || { cat "$work/log" >&2; exit 1; }
        sleep 0.05
    done
    sleep "$warmup"
    local first last start end
    first=$(awk '{print $14 + $15}' "/proc/$pid/stat")
    start=$(date +%s.%N)
    sleep "$seconds"
    last=$(awk '{print $14 + $15}' "/proc/$pid/stat")
    end=$(date +%s.%N)
    wait "$pid"
    if grep -q '"overflow":true' "$work/result.json"; then
        echo "  FIFO overflow in a $name run" >&2
        overflowed=1
    fi
    python3 -c "print(f'{($last - $first) / $hz / ($end - $start) * 100:.1f}')"
}

# Runs alternate between the configurations, so that a change in the machine's load falls
# on all of them alike.
configs=(${CONFIGS:-floor scope csv wav})
declare -A values
for _ in $(seq "$runs"); do
    for config in "${configs[@]}"; do
        case $config in
        floor) value=$(run floor - NO_SCOPE=1) ;;
        scope) value=$(run scope -) ;;
        csv) value=$(run csv "$work/rec.csv") ;;
        wav) value=$(run wav "$work/rec.wav") ;;
        esac
        values[$config]+="$value "
    done
done
for config in "${configs[@]}"; do
    python3 - "$config" ${values[$config]} <<'PY'
import statistics, sys
name, values = sys.argv[1], [float(v) for v in sys.argv[2:]]
print(f"{name:6} median {statistics.median(values):5.1f} % of a core  (runs: {', '.join(map(str, values))})")
PY
done
exit $overflowed
