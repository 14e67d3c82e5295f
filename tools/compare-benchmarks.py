#!/usr/bin/env python3
"""Runs two builds of VexilloBenchmarks in turn, round after round, and prints each row's median CPU time
for both and their ratio. Interleaving puts both builds under the same machine load, so a ratio far from 1
is the code, not the neighbours.

    tools/compare-benchmarks.py BEFORE_BINARY AFTER_BINARY [--filter REGEX] [--rounds N]
"""
import argparse
import json
import statistics
import subprocess
import sys


def run(binary, pattern):
    out = subprocess.run([binary, "--benchmark_filter=" + pattern, "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    rows = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type", "iteration") == "iteration":
            rows[b["name"]] = (b["cpu_time"], b["time_unit"])
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--filter", default=".")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    times = {"before": {}, "after": {}}
    units = {}
    for round_index in range(args.rounds):
        order = [("before", args.before), ("after", args.after)]
        if round_index % 2:
            order.reverse()
        for label, binary in order:
            for name, (cpu, unit) in run(binary, args.filter).items():
                times[label].setdefault(name, []).append(cpu)
                units[name] = unit
        print(f"round {round_index + 1} of {args.rounds} done", file=sys.stderr)

    print("| benchmark | before | after | after / before |")
    print("|---|---|---|---|")
    for name in times["before"]:
        if name not in times["after"]:
            continue
        b = statistics.median(times["before"][name])
        a = statistics.median(times["after"][name])
        print(f"| `{name}` | {b:.4g} {units[name]} | {a:.4g} {units[name]} | {a / b:.2f} |")


if __name__ == "__main__":
    main()
