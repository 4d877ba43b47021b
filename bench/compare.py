#!/usr/bin/env python3
"""Runs Google Benchmark cases beside their anchors in one process and prints, per case, the
minimum and median time of its repetitions and the ratio to its anchor's.

    compare.py <program> <repetitions> <case>=<anchor>... [-- <more benchmark flags>]

Cases and anchors are full benchmark names (as --benchmark_list_tests prints them); all of them
run in one invocation, their repetitions interleaved in random order, so that a change of the
machine's load falls on both sides of a pair alike.
"""
import json
import re
import statistics
import subprocess
import sys


def main(argv):
    if len(argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    program, repetitions = argv[1], int(argv[2])
    rest = argv[3:]
    extra = []
    if "--" in rest:
        extra = rest[rest.index("--") + 1:]
        rest = rest[: rest.index("--")]
    pairs = [pair.split("=", 1) for pair in rest]
    names = sorted({name for pair in pairs for name in pair})
    pattern = "^(" + "|".join(re.escape(name) for name in names) + ")$"
    output = subprocess.run(
        [program, f"--benchmark_filter={pattern}",
         f"--benchmark_repetitions={repetitions}",
         "--benchmark_enable_random_interleaving=true",
         "--benchmark_format=json"] + extra,
        check=True, stdout=subprocess.PIPE, text=True).stdout
    times = {}
    reported_medians = {}
    units = {}
    for run in json.loads(output)["benchmarks"]:
        name = run["run_name"]
        units[name] = run["time_unit"]
        if run.get("run_type") != "aggregate":
            times.setdefault(name, []).append(run["real_time"])
        elif run.get("aggregate_name") == "median":
            # A case that reports only its aggregates gives its median and no minimum.
            reported_medians[name] = run["real_time"]

    def summary(name):
        if name in times:
            return min(times[name]), statistics.median(times[name]), len(times[name])
        if name in reported_medians:
            return None, reported_medians[name], None
        raise SystemExit(f"{program} did not run {name}")

    width = max(len(name) for name in names)
    print(f"{'case':<{width}}  {'min':>10}  {'median':>10}  runs  ratio(min)  ratio(median)")
    for case, anchor in pairs:
        for name in (case, anchor):
            low, middle, count = summary(name)
            print(f"{name:<{width}}  "
                  f"{(f'{low:.3f}' if low is not None else '-'):>10}  {middle:>10.3f}  "
                  f"{(count if count is not None else '-'):>4}  {units[name]}")
        case_low, case_middle, _ = summary(case)
        anchor_low, anchor_middle, _ = summary(anchor)
        low_ratio = (f"{case_low / anchor_low:.2f}x"
                     if case_low is not None and anchor_low is not None else "-")
        print(f"{'  ratio to anchor':<{width}}  {'':>10}  {'':>10}        "
              f"{low_ratio:>10}  {case_middle / anchor_middle:>12.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
