#!/usr/bin/env python3
"""What `tornavex-cli test --board all` costs per extra board: CPU time per 100 ms tick,
measured from outside the process (the children's rusage: user + system time), over runs
with 1, 4 and 16 simulated boards at a few rates. The simulator's loop steps run inside
the same process, so they are part of the figure, as they would be of a vendor library's
own work.

    perf/cli/board_cost.py build/tornavex-cli [seconds]
"""
import json
import os
import resource
import subprocess
import sys


def run(cli, boards, rate, seconds):
    env = dict(os.environ, QUORLAN_SIM_BOARDS=str(boards))
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = subprocess.run(
        [cli, "test", "--board", "all", "--rate", str(rate), "--seconds", str(seconds),
         "--quiet", "--json"],
        env=env, check=True, capture_output=True, text=True).stdout
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    summary = json.loads(out)
    samples = sum(b["samples"] for b in summary["boards"])
    ticks = round(seconds * 10)
    return cpu, ticks, samples


def main():
    cli = sys.argv[1] if len(sys.argv) > 1 else "build/tornavex-cli"
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    print(f"{'rate Hz':>9} {'boards':>6} {'samples':>10} {'CPU s':>7} {'CPU/tick ms':>11} "
          f"{'% of a core':>11}")
    for rate in (1000, 100000):
        per_tick = {}
        for boards in (1, 4, 16):
            cpu, ticks, samples = run(cli, boards, rate, seconds)
            per_tick[boards] = cpu / ticks * 1000
            print(f"{rate:>9} {boards:>6} {samples:>10} {cpu:>7.3f} {per_tick[boards]:>11.3f} "
                  f"{100 * cpu / seconds:>10.1f}%")
        extra = (per_tick[16] - per_tick[1]) / 15
        print(f"{rate:>9}  each extra board: {extra:.3f} ms CPU per tick "
              f"({extra / 100 * 100:.2f}% of a core)")


if __name__ == "__main__":
    main()
