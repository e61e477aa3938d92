"""Reads the files of tools/delivery_probe for sources that heard the same clicks, and says
how far each other source's clicks trail the first's once each delivery's arrival is taken as
its last frame's instant (what a client can know), and how steadily.

    setup_skew.py PREFIX RATE0:FORMAT0 RATE1:FORMAT1 [RATE2:FORMAT2 ...]

Each stream's sample n is placed at  base + n / rate,  where base is the least of its deliveries'
offsets (arrival - frames delivered / rate): the least-delayed delivery. The same click in both
streams then gives the skew of the others against the first. "window" repeats this with the
least offset of the 2 s around each click instead of the whole run's, which shows whether the
delay itself wanders. "server clock" does the same with the server's timing answers (one asked
after each delivery) in place of the arrivals: T - W / rate, the server's answer instant less the
frames it had written, and "less source latency" takes its source latency out as well.
"""

import array
import statistics
import sys


def load(prefix, index, stream_format):
    rate, fmt = stream_format.split(":")
    rate = int(rate)
    data = open(f"{prefix}-{index}.raw", "rb").read()
    if fmt == "s16":
        values = array.array("h", data[: len(data) // 2 * 2])
        scale = 1 / 32768
    else:
        values = array.array("f", data[: len(data) // 4 * 4])
        scale = 1.0
    channels = 2
    mono = [values[i] * scale for i in range(0, len(values) - channels + 1, channels)]
    deliveries, timing, answers = [], [], []
    for line in open(f"{prefix}-{index}.log"):
        fields = line.split()
        if fields[0] == "d":
            deliveries.append((int(fields[1]) / 1e9, int(fields[2])))
        elif fields[0] == "t":
            timing.append([int(v) for v in fields[2:5]])
        elif fields[0] == "s":
            answers.append([int(v) for v in fields[1:6]])
    return rate, mono, deliveries, timing, answers


def clicks(x, rate):
    loud = max((abs(v) for v in x), default=0.0)
    found, i = [], 0
    while i < len(x):
        if loud > 0 and abs(x[i]) > loud / 2:
            peak = max(range(i, min(len(x), i + rate // 200)), key=lambda k: abs(x[k]))
            around = range(max(0, peak - rate // 1000), min(len(x), peak + rate // 1000 + 1))
            energy = sum(x[k] * x[k] for k in around)
            found.append(sum(k * x[k] * x[k] for k in around) / energy)
            i += rate // 10
        else:
            i += 1
    return found


def instants(rate, mono, deliveries):
    offsets = [(at, at - frames / rate) for at, frames in deliveries]
    base = min(o for _, o in offsets)
    t0 = deliveries[0][0]
    result = []
    for pos in clicks(mono, rate):
        at = base + pos / rate
        near = [o for a, o in offsets if abs(a - at) < 1.0]
        result.append((at - t0, at, (min(near) if near else base) + pos / rate))
    late = sorted((o - base) * 1e3 for _, o in offsets)
    return result, late


def server_instants(rate, mono, answers, with_source):
    """The clicks placed by the server's own clock: an answer says the stream had W frames
    written at the server's instant T (its source latency S earlier with `with_source`); the
    least of T - W / rate over the run is the frames' line, as the least-delayed delivery is."""
    offsets = [(t / 1e9, t / 1e9 - (s / 1e6 if with_source else 0) - w / rate)
               for _, t, s, w, _ in answers]
    base = min(o for _, o in offsets)
    result = []
    for pos in clicks(mono, rate):
        at = base + pos / rate
        near = [o for a, o in offsets if abs(a - at) < 1.0]
        result.append((0, at, (min(near) if near else base) + pos / rate))
    late = sorted((o - base) * 1e3 for _, o in offsets)
    return result, late


def skews(name, found):
    for i in range(1, len(found)):
        whole, window = [], []
        for since, at, local in found[i]:
            other = min(found[0], key=lambda c: abs(c[1] - at), default=None)
            if other is None or abs(other[1] - at) > 0.1:
                continue
            whole.append((since, (at - other[1]) * 1e3))
            window.append((local - other[2]) * 1e3)
        if not whole:
            print(f"{name}: no clicks in common between streams 0 and {i}")
            continue
        values = [d for _, d in whole]
        print(f"{name}: skew of stream {i} behind stream 0, ms, over {len(values)} clicks: "
              f"whole run's baseline {statistics.mean(values):+.2f} (min {min(values):+.2f}, "
              f"max {max(values):+.2f}); 2 s windows' baselines mean "
              f"{statistics.mean(window):+.2f} (min {min(window):+.2f}, max {max(window):+.2f})")


def main():
    prefix = sys.argv[1]
    streams = [load(prefix, i, stream_format) for i, stream_format in enumerate(sys.argv[2:])]
    found = []
    for i, (rate, mono, deliveries, timing, answers) in enumerate(streams):
        result, late = instants(rate, mono, deliveries)
        found.append(result)
        n = len(late)
        sizes = [b[1] - a[1] for a, b in zip(deliveries, deliveries[1:])]
        print(f"stream {i}: {n} deliveries of {statistics.median(sizes) / rate * 1e3:.1f} ms "
              f"(median); arrival after the least-delayed, ms: median {late[n // 2]:.2f}, "
              f"90% {late[n * 9 // 10]:.2f}, max {late[-1]:.2f}; "
              f"{sum(1 for v in late if v < 0.5)} within 0.5 ms of the least")
        if timing:
            columns = list(zip(*timing))
            print(f"  server says (usec, median of {len(timing)}): buffer "
                  f"{statistics.median(columns[0]):.0f}, source {statistics.median(columns[1]):.0f}"
                  f", stream latency {statistics.median(columns[2]):.0f} "
                  f"(min {min(columns[2])}, max {max(columns[2])})")
    skews("arrival", found)
    for with_source in (False, True):
        if not all(stream[4] for stream in streams):
            break
        by_server = []
        for i, (rate, mono, _, _, answers) in enumerate(streams):
            result, late = server_instants(rate, mono, answers, with_source)
            by_server.append(result)
            n = len(late)
            print(f"stream {i}: {n} answers; after the least, ms: median {late[n // 2]:.2f}, "
                  f"90% {late[n * 9 // 10]:.2f}, max {late[-1]:.2f}")
        skews("server clock" + (" less source latency" if with_source else ""), by_server)


main()
