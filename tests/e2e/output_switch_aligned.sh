#!/usr/bin/env bash
# The default output switches mid-run to one the microphone hears: the system track's gap is at
# most 40 ms, and from a second after the switch the clicks of the system track line up with the
# microphone's within 2 ms (32 samples). The
# reopened system stream is placed by its own deliveries, not on the old stream's line, which put
# it 22-65 ms late on PulseAudio and left it there for tens of seconds.
#
# The microphone is a remap of the new output's monitor, so after the switch both tracks hear one
# player; before it the system track records another output.
#
# On PulseAudio the test's null sinks run 700-1000 ppm fast once the monitor stream is on the new
# output (the clocks of both tracks measured 800 ppm fast and more, the correction at its
# 1000 ppm bound): until a stream's rate is measured (4 s) the drift stage steers by the track's
# lead alone, which leaves it off by its drift over 2 s (1.4 ms at 700 ppm), and at the bound it
# cannot keep up. There the clicks came within 3-41 samples in 15 runs, so the bound is 48
# samples; PipeWire keeps 32 (within a sample in every run).
source "$(dirname "$0")/e2e_lib.sh"
e2e_begin output_switch_aligned

private_server_start "$WORK/server" || exit 1
check "a second output" pactl load-module module-null-sink sink_name=headset \
    format=float32le rate=48000 channels=2
check "a microphone hearing it" pactl load-module module-remap-source source_name=headmic \
    master=headset.monitor format=s16le rate=44100 channels=2
pactl set-default-source headmic
PLAYERS=()
if [ "${CAPTURE_SERVER:-pulse}" = pulse ]; then
    # Null sinks with only large-buffered input run ahead of the wall clock without it.
    for sink in speaker headset; do
        pacat --playback --device="$sink" --raw --format=float32le --rate=48000 --channels=2 \
            --latency-msec=10 --client-name=clock </dev/zero >/dev/null 2>&1 &
        PLAYERS+=($!)
    done
fi
"$TONEGEN" --clicks 0.5 48000 2 f32 0.8 |
    pacat --playback --device=headset --raw --format=float32le --rate=48000 --channels=2 \
        --latency-msec=50 --client-name=clicks >/dev/null 2>&1 &
PLAYERS+=($!)
REFERENCE_PIDS+=("${PLAYERS[@]}")
sleep 2

SECONDS_RECORDED=8
BOUND=32
[ "${CAPTURE_SERVER:-pulse}" = pulse ] && BOUND=48
(cd "$OUT" && exec "$CAPTURE" -d "$SECONDS_RECORDED" -o switched -q --json) \
    >"$WORK/switched.out" 2>"$WORK/stderr.txt" &
CAPTURE_PID=$!
for _ in $(seq 1 200); do
    grep -qF "[capture] Recording" "$WORK/stderr.txt" && break
    sleep 0.1
done
sleep 3
check "default output switched" pactl set-default-sink headset
wait_capture
check "exit 0" status_is 0

# The clicks after a second past the switch, paired with the microphone's: each offset within
# BOUND samples, and at least four of them.
clicks_line_up_after_the_switch() {
    PYTHONPATH="$(dirname "$0")" python3 - \
        "$OUT/switched-mic.wav" "$OUT/switched-sys.wav" "$WORK/switched.out" "$BOUND" <<'PY'
import json, sys
from click_train import RATE as rate, clicks, samples
mic, sys_ = samples(sys.argv[1]), samples(sys.argv[2])
doc = json.load(open(sys.argv[3]))
track = next(t for t in doc["tracks"] if t["track"] == "sys")
changes = track["device_changes"]
print("  sys changes:", [(round(c["at"], 2), c["device"], c["reason"]) for c in changes])
print("  sys gaps:", [(round(g["start"], 3), round(g["seconds"], 4), g["cause"]) for g in track["gaps"]])
if not changes or changes[-1]["device"] != "headset":
    sys.exit("  the system track did not move to the headset")
# Make before break: the old output's stream records until the new one delivers, so the switch
# leaves at most 40 ms of gap (42-44 ms on PipeWire's pulse server when it was released first).
long_gaps = [g for g in track["gaps"] if g["seconds"] > 0.040]
if long_gaps:
    sys.exit(f"  a gap over 40 ms in the system track: {long_gaps}")
after = int((changes[-1]["at"] + 1.0) * rate)
loud = max(abs(v) for v in mic[after:]) if len(mic) > after else 0.0
sys_clicks = [s for s in clicks(sys_, loud) if s >= after]
pairs = []
for m in clicks(mic, loud):
    if m < after:
        continue
    s = min(sys_clicks, key=lambda s: abs(s - m), default=None)
    if s is not None and abs(s - m) < rate // 10:
        pairs.append((m, m - s))
print("  offsets (samples, mic - sys):", " ".join(f"{m / rate:.2f}s:{d:+.1f}" for m, d in pairs))
if len(pairs) < 4:
    sys.exit(f"  only {len(pairs)} clicks to compare")
worst = max(abs(d) for m, d in pairs)
print(f"  worst {worst:.1f} samples over {len(pairs)} clicks")
sys.exit(0 if worst <= float(sys.argv[4]) else 1)
PY
}
check "at most 40 ms of gap, and the tracks within $BOUND samples from a second after the switch" \
    clicks_line_up_after_the_switch
e2e_end
