#!/usr/bin/env bash
# tornavex-cli as a script meets it: a terminal that closes (HUP) ends a run in order with
# its files whole, and a reader that goes away early is reported, not a silent death.
#   signals.sh TORNAVEX_CLI
set -u
cli=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}

# HUP halfway: exit 1, "interrupted", and a sidecar that says it stopped.
"$cli" test --rate 1000 --seconds 30 --record "$work/hup.wav" >"$work/hup.out" 2>"$work/hup.err" &
pid=$!
sleep 1
kill -HUP "$pid"
wait "$pid"
status=$?
[ "$status" -eq 1 ] || fail "HUP: exit $status, not 1"
grep -q "interrupted after" "$work/hup.err" || fail "HUP: no interruption reported: $(cat "$work/hup.err")"
grep -q '"stopped": "' "$work/hup.wav.json" || fail "HUP: the sidecar was not completed"

# Standard output closed before the summary: exit 1 with a message, after whole files.
"$cli" test --rate 1000 --seconds 0.5 --record "$work/pipe.csv" 2>"$work/pipe.err" | true
status=${PIPESTATUS[0]}
[ "$status" -eq 1 ] || fail "closed output: exit $status, not 1"
grep -q "could not be written to standard output" "$work/pipe.err" ||
    fail "closed output: not reported: $(cat "$work/pipe.err")"
grep -q '"stopped": "' "$work/pipe.csv.json" || fail "closed output: the sidecar was not completed"

[ "$failed" -eq 0 ] && echo "signals: passed"
exit "$failed"
