#!/usr/bin/env bash
# Start-up to a painted main window, against a bare Qt window of the same size started the
# same way (and the same with one label, which sets up fonts as any window with text must),
# and against a window holding only the controls the console must show (controls_window),
# under Xvfb: each program runs with a probe preloaded that ends it at its first
# window's first paint; runs alternate, and the medians and their ratio are printed.
#   scripts/startup-time.sh [BUILD_DIR (configured with -DTORNAVEX_BENCH=ON)] [RUNS]
# REFERENCE=PROGRAM also runs another build of the console alongside, e.g. one from an
# earlier commit, and prints its ratios too.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
runs=${2:-21}
source scripts/xdrive.sh
start_display
# Records in a throwaway folder.
export TORNAVEX_RECORDS_DIR=$(mktemp -d)

# The main window's size, for the bare window.
start_program "$build"
eval "$(xdotool getwindowgeometry --shell "$main")"
kill "$program"
wait "$program" 2>/dev/null || true
program=

probe=$build/libstartup_probe.so
ms() { # ms COMMAND...: one run's wall time in milliseconds
    local start end
    start=$(date +%s%N)
    env LD_PRELOAD="$probe" "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    echo $(((end - start) / 1000)) | awk '{printf "%.1f\n", $1 / 1000}'
}
bare=() label=() controls=() tornavex=() reference=()
for _ in $(seq "$runs"); do
    bare+=("$(ms "$build/bare_window" "$WIDTH" "$HEIGHT")")
    label+=("$(ms "$build/bare_window" "$WIDTH" "$HEIGHT" "Device")")
    controls+=("$(ms "$build/controls_window")")
    tornavex+=("$(ms "$build/tornavex")")
    if [ -n "${REFERENCE:-}" ]; then
        reference+=("$(ms "$REFERENCE")")
    fi
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
b=$(median "${bare[@]}")
l=$(median "${label[@]}")
c=$(median "${controls[@]}")
t=$(median "${tornavex[@]}")
ratio() { awk -v t="$1" -v b="$2" 'BEGIN {printf "%.2f", t / b}'; }
echo "window ${WIDTH}x${HEIGHT}, $runs runs each, medians: bare Qt window $b ms, with one" \
    "label (fonts set up) $l ms, tornavex $t ms; ratio $(ratio "$t" "$b") to the bare window," \
    "$(ratio "$t" "$l") to the one with a label"
echo "the console's controls alone $c ms; tornavex $(ratio "$t" "$c") x that window"
if [ -n "${REFERENCE:-}" ]; then
    r=$(median "${reference[@]}")
    echo "reference $REFERENCE: $r ms; ratio $(ratio "$r" "$b") to the bare window;" \
        "tornavex $(ratio "$t" "$r") to the reference"
fi
