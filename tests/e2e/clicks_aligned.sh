#!/usr/bin/env bash
# Clicks heard by the microphone and played by the output at the same instant land at the same
# place in both files of `capture` (within 2 ms, 32 samples), from the start and after the
# microphone moves to another device mid-run.
#
# Both devices hear one player at one instant: the microphone is a remap of the speaker's
# monitor (in the microphone's own format, so the server converts it as it would a real one), so
# each click reaches the two sources with the same sample of the same clock; any offset between
# the files is the recorder's. Measured with two record streams of one client: with the speaker's
# monitor itself as the microphone the files line up within 2 samples; PulseAudio's remap hands
# its clients each block one block (2.5 ms here) after the monitor does and reports that as the
# stream's buffer latency; PipeWire's hands out the same frames in the same cycle, a few
# milliseconds later.
#
# The setup alone, measured by bench/setup_skew.sh (one probe client, no recorder): on PipeWire
# the remapped microphone trails the monitor by 2.9 ms, steadily (2.8-3.0 ms in every 2 s window),
# and so does the monitor itself taken at 44.1 kHz or 16 kHz: the delay is the server converting
# its 48 kHz graph for a stream of another rate, not the remap (the remap at 48 kHz: 0.1-0.4 ms).
#
# pipewire-pulse hands a stream its 40 ms fragments at the ends of the graph's 1024-frame cycles,
# so each delivery's last frame is 0-16 ms older than its arrival, in a repeating pattern; there
# the recorder places deliveries by the server's own clock (its timing answers), and PipeWire's
# remapped microphones lose half a cycle (10.7 ms) once or twice in their first seconds, which
# the recorder fills with silence. Its first answers can come 3-10 ms late for 0.15 s, so the
# recorder places a track by a quarter second of them. Measured there: 10 runs of 10 within 11
# samples, with the machine busy building; and 10 of 10 within 2.6 once the backend's main loop
# took a server-clocked stream's messages at once (gathering them made the answers late).
source "$(dirname "$0")/e2e_lib.sh"
e2e_begin clicks_aligned

source "$(dirname "$0")/click_devices.sh"
private_server_start "$WORK/server" || exit 1
check "a microphone hearing the speaker" click_mic clickmic
pactl set-default-source clickmic
click_players "$TONEGEN"
REFERENCE_PIDS+=("${CLICK_PLAYER_PIDS[@]}")
sleep 2

SECONDS_RECORDED=12
(cd "$OUT" && exec "$CAPTURE" -d "$SECONDS_RECORDED" -o clicks -q --json) \
    >"$WORK/clicks.out" 2>"$WORK/stderr.txt" &
CAPTURE_PID=$!
for _ in $(seq 1 200); do
    grep -qF "[capture] Recording" "$WORK/stderr.txt" && break
    sleep 0.1
done
sleep $((SECONDS_RECORDED / 2))
# The microphone moves: a second one appears, becomes the default, and the first goes away.
check "second microphone" click_mic clickmic2
check "second microphone made the default" pactl set-default-source clickmic2
check "first microphone unplugged" click_mic_remove clickmic
wait_capture
check "exit 0" status_is 0
check "the microphone moved" grep -q "clickmic2" "$WORK/stderr.txt"

# Finds the clicks (peaks above half the loudest) in each file, pairs them, and prints the
# offset of each pair in samples (microphone minus system audio). Clicks near a gap of the
# microphone (the move) are left out: they may be cut. Fails when an offset exceeds 32 samples,
# or when the start, or the time after the move, has no click to compare.
clicks_line_up() {
    PYTHONPATH="$(dirname "$0")" python3 - \
        "$OUT/clicks-mic.wav" "$OUT/clicks-sys.wav" "$WORK/clicks.out" \
        "$SECONDS_RECORDED" <<'PY'
import json, sys
from click_train import RATE as rate, clicks, samples
mic, sys_ = samples(sys.argv[1]), samples(sys.argv[2])
summary = json.load(open(sys.argv[3]))
mic_gaps = [(g["start_sample"], g["start_sample"] + g["samples"])
            for t in summary["tracks"] if t["track"] == "mic" for g in t["gaps"]]
print("  microphone gaps:", mic_gaps)
pairs = []
sys_clicks = clicks(sys_)
for m in clicks(mic):
    if any(a - rate // 10 <= m <= b + rate // 10 for a, b in mic_gaps):
        continue
    s = min(sys_clicks, key=lambda s: abs(s - m), default=None)
    if s is not None and abs(s - m) < rate // 10:
        pairs.append((m, m - s))
print("  offsets (samples, mic - sys):", " ".join(f"{m / rate:.2f}s:{d:+.1f}" for m, d in pairs))
half = int(sys.argv[4]) * rate // 2
early = [d for m, d in pairs if m < rate]
late = [d for m, d in pairs if m > half + rate]
if not early or not late:
    sys.exit(f"  clicks to compare: {len(early)} in the first second, {len(late)} after the move")
worst = max(abs(d) for m, d in pairs)
print(f"  worst {worst:.1f} samples over {len(pairs)} clicks")
sys.exit(0 if worst <= 32 else 1)
PY
}
check "the clicks line up within 32 samples, at the start and after the move" clicks_line_up
e2e_end
