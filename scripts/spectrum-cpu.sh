#!/usr/bin/env bash
# The spectrum window's share beside the scope's: the console on the simulated board at
# 500 kHz under Xvfb, the process's utime+stime over 20 s with the scope shown (after 5 s),
# then over 20 s with the scope and the spectrum shown (after 3 s). Prints both in % of a
# core; run it several times and take the medians.
#   scripts/spectrum-cpu.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/xdrive.sh
build=${1:-build}
runs=${2:-5}
ticks() { awk '{print $14 + $15}' "/proc/$program/stat"; }
share() { awk -v a="$1" -v b="$2" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", (b - a) * 100 / hz / 20 }'; }
for _ in $(seq "$runs"); do
    start_display
    start_program "$build"
    set_rate 500000
    press_test
    open_scope
    sleep 5
    a0=$(ticks)
    sleep 20
    a1=$(ticks)
    xdotool windowfocus --sync "$main" key shift+F3
    spectrum=$(xdotool search --sync --onlyvisible --name '^Spectrum$')
    xdotool windowmove --sync "$spectrum" 320 200
    sleep 3
    b0=$(ticks)
    sleep 20
    b1=$(ticks)
    echo "scope $(share "$a0" "$a1") %, scope + spectrum $(share "$b0" "$b1") %"
    stop_all
    trap - EXIT
done
