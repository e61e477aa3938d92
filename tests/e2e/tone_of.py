#!/usr/bin/env python3
"""tone_of.py RAW CHANNELS HZ OTHER_HZ MIN_S MAX_S [CHANNEL]

Checks raw 16 kHz float samples (little-endian, CHANNELS interleaved, as `ffmpeg -f f32le`
writes them): channel CHANNEL (0) lasts MIN_S to MAX_S seconds and holds the tone HZ at a
recording's level, with little of OTHER_HZ (the other device's tone) beside it.
"""
import math
import struct
import sys

path, channels, hz, other, lo, hi = sys.argv[1:7]
channels, hz, other, lo, hi = int(channels), float(hz), float(other), float(lo), float(hi)
channel = int(sys.argv[7]) if len(sys.argv) > 7 else 0
raw = open(path, "rb").read()
values = struct.unpack(f"<{len(raw) // 4}f", raw[: len(raw) // 4 * 4])
x = values[channel::channels]
seconds = len(x) / 16000
if not lo <= seconds <= hi:
    sys.exit(f"{path}: {seconds:.3f} s, expected {lo} to {hi}")
# A quarter second from the middle: the start may hold the devices' late start, the end a kill's
# cut. Short enough that the drift stage's ratio (up to 1000 ppm, a tone 1 Hz off) costs the
# measure a tenth at most, where a whole second's would lose two thirds of it.
mid = len(x) // 2
part = x[max(0, mid - 2000): mid + 2000]


def amplitude(f):
    s = sum(v * math.sin(2 * math.pi * f * i / 16000) for i, v in enumerate(part))
    c = sum(v * math.cos(2 * math.pi * f * i / 16000) for i, v in enumerate(part))
    return 2 * math.hypot(s, c) / len(part)


want, unwanted = amplitude(hz), amplitude(other)
if want < 0.2 or unwanted > 0.05:
    sys.exit(f"{path}: {hz} Hz at {want:.3f}, {other} Hz at {unwanted:.3f}")
