#!/usr/bin/env bash
# The default microphone moves between devices of other rates and channel counts during one
# recording (44.1 kHz stereo, 48 kHz stereo, 16 kHz mono and back), then the last one is unplugged
# with the 16 kHz one as the new default. The microphone track follows every move: each switch
# between two working devices leaves at most 40 ms of gap, listed as `device_changed`; the unplug
# is a `device_gone` gap of under a second; after each change the track holds the tone at its own
# frequency (a converter left at the old rate would shift it), and its clicks line up with the
# system track's within 2 ms (32 samples) from one second after the change.
#
# Every microphone is a remap of the speaker's monitor in its own format, so both tracks hear one
# player: a tone with a click every half second.
source "$(dirname "$0")/e2e_lib.sh"
e2e_begin mic_rates_followed

source "$(dirname "$0")/click_devices.sh"
private_server_start "$WORK/server" || exit 1
TONE_HZ=440
# rate_mic NAME RATE CHANNELS: a microphone hearing the speaker.
rate_mic() {
    pactl load-module module-remap-source source_name="$1" master=speaker.monitor \
        format=s16le rate="$2" channels="$3" >/dev/null
}
check "a 44.1 kHz stereo microphone" rate_mic mic44 44100 2
check "a 48 kHz stereo microphone" rate_mic mic48 48000 2
check "a 16 kHz mono headset" rate_mic mic16 16000 1
pactl set-default-source mic44
click_players "$TONEGEN"
"$TONEGEN" "$TONE_HZ" 48000 2 f32 0.25 |
    pacat --playback --device=speaker --raw --format=float32le --rate=48000 --channels=2 \
        --latency-msec=50 --client-name=tone >/dev/null 2>&1 &
CLICK_PLAYER_PIDS+=($!)
REFERENCE_PIDS+=("${CLICK_PLAYER_PIDS[@]}")
sleep 2

SECONDS_RECORDED=12
(cd "$OUT" && exec "$CAPTURE" -d "$SECONDS_RECORDED" -o moved -q --json) \
    >"$WORK/moved.out" 2>"$WORK/stderr.txt" &
CAPTURE_PID=$!
for _ in $(seq 1 200); do
    grep -qF "[capture] Recording" "$WORK/stderr.txt" && break
    sleep 0.1
done
for next in mic48 mic16 mic44; do
    sleep 2
    check "default switched to $next" pactl set-default-source "$next"
done
sleep 2
check "the 44.1 kHz microphone unplugged" click_mic_remove mic44
check "the 16 kHz headset made the default" pactl set-default-source mic16
wait_capture
check "exit 0" status_is 0

# The summary's changes and gaps, and both files: each switch's gap within 40 ms and listed as a
# change of device, the unplug's as the device's, under a second; in each stretch from 1 s after
# a change to the next, the tone at its frequency and the clicks within 32 samples of the system
# track's.
moves_followed() {
    PYTHONPATH="$(dirname "$0")" python3 - \
        "$OUT/moved-mic.wav" "$OUT/moved-sys.wav" "$WORK/moved.out" "$TONE_HZ" <<'PY'
import json, sys
from click_train import RATE as rate, clicks, samples
# The tone's frequency over a stretch, from upward crossings of +-0.1 (the clicks add a few).
def frequency(x):
    cycles, low = 0, False
    for v in x:
        if v < -0.1:
            low = True
        elif v > 0.1 and low:
            cycles, low = cycles + 1, False
    return cycles * rate / len(x)
mic, sys_ = samples(sys.argv[1]), samples(sys.argv[2])
doc = json.load(open(sys.argv[3]))
track = next(t for t in doc["tracks"] if t["track"] == "mic")
changes = track["device_changes"]
gaps = track["gaps"]
print("  changes:", [(round(c["at"], 2), c["device"], c["reason"]) for c in changes])
# After the unplug the server may name a stand-in default for a moment before the scenario sets
# the headset: a move left within half a second is that stand-in's.
changes = [c for i, c in enumerate(changes)
           if i + 1 == len(changes) or changes[i + 1]["at"] - c["at"] >= 0.5]
print("  gaps:", [(round(g["start"], 3), round(g["seconds"], 4), g["cause"]) for g in gaps])
bad = []
devices = [c["device"] for c in changes]
if devices != ["mic48", "mic16", "mic44", "mic16"]:
    bad.append(f"moves {devices}")
switched = [g for g in gaps if g["cause"] == "device_changed"]
gone = [g for g in gaps if g["cause"] == "device_gone"]
others = [g for g in gaps if g["cause"] not in ("device_changed", "device_gone", "late_start")]
if len(switched) > 3 or any(g["seconds"] > 0.040 for g in switched):
    bad.append(f"switch gaps {switched}")
if len(gone) != 1 or gone[0]["seconds"] >= 1.0:
    bad.append(f"unplug gaps {gone}")
if others:
    bad.append(f"other gaps {others}")
sys_clicks = clicks(sys_)
mic_clicks = clicks(mic)
edges = [c["at"] for c in changes] + [len(mic) / rate]
for i, at in enumerate(edges[:-1]):
    end = min([edges[i + 1]] + [g["start"] for g in gaps if g["start"] > at + 1.0])
    lo, hi = int((at + 1.0) * rate), int(end * rate) - rate // 10
    if hi - lo < rate // 2:
        bad.append(f"stretch after {at:.2f} s too short")
        continue
    hz = frequency(mic[lo:hi])
    offsets = []
    for m in mic_clicks:
        if lo <= m < hi:
            s = min(sys_clicks, key=lambda s: abs(s - m), default=None)
            if s is not None and abs(s - m) < rate // 10:
                offsets.append(m - s)
    worst = max((abs(d) for d in offsets), default=None)
    print(f"  after {changes[i]['device']} ({at:.2f} s): {hz:.0f} Hz, click offsets "
          + " ".join(f"{d:+.1f}" for d in offsets))
    if abs(hz - float(sys.argv[4])) > 20:
        bad.append(f"tone {hz:.0f} Hz after {at:.2f} s")
    if worst is None or worst > 32:
        bad.append(f"clicks after {at:.2f} s: {offsets}")
for b in bad:
    print("  " + b)
sys.exit(1 if bad else 0)
PY
}
check "every move followed, gaps within the goals, tone and clicks right after each" moves_followed
e2e_end
