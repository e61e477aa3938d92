#!/usr/bin/env python3
"""The CPU (user+system, from the kernel's accounting of the finished process, in microseconds
rather than time(1)'s 10 ms ticks) of recorder runs, in rounds. In each round every variant runs
once; --together starts them all at the same moment, so that each round's variants record the
same sound under the same load on the machine; otherwise they run one after another, starting
one further along each round, so that the order favours none. Prints each variant's median with
its range, and its ratio to the first variant's: the median of the rounds' own ratios (each taken
within one round), with their range.

    cpu_rounds.py [--together] ROUNDS LABEL=COMMAND... (a COMMAND is split as a shell would;
    {n} becomes a name unique to the run, for output files)
"""
import os
import shlex
import statistics
import subprocess
import sys


def start(argv):
    with open(os.devnull, "wb") as null:
        return subprocess.Popen(argv, stdout=null, stderr=null)


def cpu_of(proc):
    _, status, usage = os.wait4(proc.pid, 0)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"cpu_rounds: {proc.args[0]} exited with {code}")
    return usage.ru_utime + usage.ru_stime


def main():
    args = sys.argv[1:]
    together = args[0] == "--together"
    if together:
        args = args[1:]
    rounds = int(args[0])
    variants = [arg.split("=", 1) for arg in args[1:]]
    cpu = {label: [] for label, _ in variants}
    for r in range(rounds):
        order = [variants[(r + i) % len(variants)] for i in range(len(variants))]
        runs = []
        for i, (label, command) in enumerate(order):
            argv = [word.replace("{n}", f"{r}-{i}") for word in shlex.split(command)]
            runs.append((label, start(argv)))
            if not together:
                label, proc = runs.pop()
                cpu[label].append(cpu_of(proc))
        for label, proc in runs:
            cpu[label].append(cpu_of(proc))
    base = variants[0][0]
    how = "together" if together else "one after another"
    for label, _ in variants:
        runs = cpu[label]
        line = (f"{label}: median {statistics.median(runs):.3f} s "
                f"(range {min(runs):.3f}-{max(runs):.3f}; {rounds} rounds, {how})")
        if label != base:
            ratios = [100 * (a / b - 1) for a, b in zip(runs, cpu[base])]
            line += (f"; against {base}: median {statistics.median(ratios):+.1f}% "
                     f"(rounds {min(ratios):+.1f}% to {max(ratios):+.1f}%)")
        print(line, flush=True)


main()
