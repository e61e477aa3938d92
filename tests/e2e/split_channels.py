#!/usr/bin/env python3
"""split_channels.py FILE f32|s16 LEFT RIGHT

Checks that FILE is a 16 kHz two-channel WAV file of the recorder (f32: the 68-byte extensible
float header with block align 8 and both channel bits; s16: plain 16-bit PCM as Python's `wave`
reads it) whose size fields match its length, and writes each channel to a 16 kHz mono float
file with the recorder's one-channel header, for wavcheck. Exit 1 with the reason otherwise."""

import struct
import sys
import wave

RATE = 16000
FLOAT_GUID = bytes([0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                    0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71])


def float_header(channels, data_bytes):
    return (b"RIFF" + struct.pack("<I", 60 + data_bytes) + b"WAVE" + b"fmt " +
            struct.pack("<IHHIIHHHHI", 40, 0xFFFE, channels, RATE, RATE * channels * 4,
                        channels * 4, 32, 22, 32, (1 << channels) - 1) +
            FLOAT_GUID + b"data" + struct.pack("<I", data_bytes))


def read_f32(path):
    data = open(path, "rb").read()
    body = len(data) - 68
    if body < 0 or body % 8:
        sys.exit(f"{path}: {len(data)} bytes is not the header and whole two-channel frames")
    if data[:68] != float_header(2, body):
        sys.exit(f"{path}: header {data[:68].hex()} is not {float_header(2, body).hex()}")
    values = struct.unpack(f"<{body // 4}f", data[68:])
    return values[0::2], values[1::2]


def read_s16(path):
    with wave.open(path, "rb") as w:
        shape = (w.getnchannels(), w.getsampwidth(), w.getframerate())
        if shape != (2, 2, RATE):
            sys.exit(f"{path}: channels, sample width, rate {shape}, expected (2, 2, {RATE})")
        frames = w.getnframes()
        raw = w.readframes(frames)
    size = len(open(path, "rb").read())
    if size != 44 + 4 * frames or len(raw) != 4 * frames:
        sys.exit(f"{path}: {frames} frames in the header, {size} bytes on disk")
    values = [v / 32768.0 for v in struct.unpack(f"<{2 * frames}h", raw)]
    return values[0::2], values[1::2]


def write_mono(path, samples):
    body = struct.pack(f"<{len(samples)}f", *samples)
    with open(path, "wb") as out:
        out.write(float_header(1, len(body)) + body)


def main():
    path, fmt, left, right = sys.argv[1:5]
    channels = read_f32(path) if fmt == "f32" else read_s16(path)
    write_mono(left, channels[0])
    write_mono(right, channels[1])


main()
