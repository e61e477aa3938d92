#!/usr/bin/env bash
# How well `capture`'s files keep to the monotonic clock: two 60 s recordings (`-d 60`) at the
# same time on a private PulseAudio server, one with the drift correction and one with
# --no-drift-correction. The speaker plays a click every 0.5 s of its own clock. For each run it
# prints the files' lengths, the measured clock of each device and the net correction (--json),
# and the clicks' spacing in the system file: 8000 samples when the file runs on the device's
# clock, 8000 / (1 + ppm) when it runs on the monotonic clock. From those, how far the audio at
# the end of the system file is from where the wall clock puts it.
#   bench/drift_against_clock.sh [BUILD_DIR] [SECONDS]   (default build-release, 60)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build-release}" && pwd)"
seconds="${2:-60}"
source "$root/scripts/private_pulse.sh"
work=$(mktemp -d)
trap 'private_pulse_stop; rm -rf "$work"' EXIT
private_pulse_start "$work/server"
pacat --playback --device=speaker --raw --format=float32le --rate=48000 --channels=2 \
    --latency-msec=10 --client-name=clock </dev/zero >/dev/null 2>&1 &
PRIVATE_PULSE_PLAYERS+=($!)
"$build/tools/tonegen" --clicks 0.5 48000 2 f32 0.8 |
    pacat --playback --device=speaker --raw --format=float32le --rate=48000 --channels=2 \
        --client-name=clicks >/dev/null 2>&1 &
PRIVATE_PULSE_PLAYERS+=($!)
private_pulse_feed_sink "$build/tools/tonegen" mic_sink 1000 s16le 44100 2
sleep 2

"$build/capture" -d "$seconds" -q --json -o "$work/corrected" >"$work/corrected.json" &
corrected=$!
"$build/capture" -d "$seconds" -q --json --no-drift-correction -o "$work/measured" \
    >"$work/measured.json" &
measured=$!
wait "$corrected" "$measured"

python3 - "$work" "$seconds" <<'PY'
import array, json, sys
work, seconds = sys.argv[1], float(sys.argv[2])
rate = 16000
def samples(path):
    data = open(path, "rb").read()[68:]
    return array.array("f", data[: len(data) // 4 * 4])
def clicks(x):
    loud = max(abs(v) for v in x)
    found, i = [], 0
    while i < len(x):
        if abs(x[i]) > loud / 2:
            found.append(max(range(i, min(len(x), i + 80)), key=lambda k: abs(x[k])))
            i += rate // 10
        else:
            i += 1
    return found
for run, label in (("measured", "--no-drift-correction"), ("corrected", "corrected")):
    doc = json.load(open(f"{work}/{run}.json"))
    print(f"{label}:")
    for t in doc["tracks"]:
        d = t["drift"]
        print(f"  {t['track']}: {t['samples']} samples ({t['samples'] / rate:.4f} s of {seconds:.0f} s),"
              f" device clock {d['ppm']:+.1f} ppm, net correction {d.get('net_samples', 0):+.1f} samples,"
              f" largest ratio {d.get('max_ratio_ppm', 0):.0f} ppm")
    sys_track = next(t for t in doc["tracks"] if t["track"] == "sys")
    found = clicks(samples(f"{work}/{run}-sys.wav"))
    # A least-squares line through the clicks' positions: its slope is their spacing.
    n = len(found)
    ks = range(n)
    mk, mp = sum(ks) / n, sum(found) / n
    spacing = sum((k - mk) * (p - mp) for k, p in zip(ks, found)) / sum((k - mk) ** 2 for k in ks)
    ppm = sys_track["drift"]["ppm"]
    # Wall-clock seconds of audio the file holds, with the device's clock as measured.
    held = sys_track["samples"] / (spacing * 2) / (1 + ppm * 1e-6)
    print(f"  sys clicks: {n}, spacing {spacing:.2f} samples; the file holds {held:.4f} s of"
          f" wall-clock audio in {sys_track['samples'] / rate:.4f} s:"
          f" {1000 * (held - sys_track['samples'] / rate):+.1f} ms")
PY
