#!/usr/bin/env bash
# A call through the speakers: what the machine plays comes back into the microphone through the
# room (a loopback 90 ms late, about 10 dB down, band-limited to 4 kHz, with a reflection), and
# the near end talks as well, in turns and over the far end. Midway the default output moves to
# a headset whose echo comes back 140 ms late. `capture --echo-cancel --keep-raw-mic` records it;
# the figures (echo reduction in single talk, the near-end voice under double talk, the reduction
# after the switch) are printed and held to what the canceller reaches, the summary and JSON
# report the ERLE and the delay found.
source "$(dirname "$0")/e2e_lib.sh"
e2e_begin echo_cancel

for tool in espeak-ng sox paplay; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/lib.sh installs it)"; exit 1; }
done
espeak-ng -v en-us -s 165 -w "$WORK/far1.wav" \
    "We have been looking at the numbers for the third quarter, and they look better than we expected. Can you hear me well?" &&
    espeak-ng -v en-gb+f3 -s 160 -w "$WORK/near.wav" \
        "Yes, I can hear you. The numbers are good, I agree with that." &&
    espeak-ng -v en-us -s 165 -w "$WORK/far2.wav" \
        "Let us go through the agenda one item at a time, starting with the budget for next year." &&
    sox "$WORK/near.wav" -r 16000 -c 1 -t f32 "$WORK/near.f32" || exit 1

private_server_start "$WORK/server" || exit 1
# The room the microphone hears: a sink where the echo paths and the near-end voice meet, and a
# source of it. The headset is the second output.
load() { pactl load-module "$@" >/dev/null || { echo "FAIL: pactl load-module $*"; exit 1; }; }
load module-null-sink sink_name=room format=float32le rate=48000 channels=1
load module-remap-source source_name=room_mic master=room.monitor
load module-null-sink sink_name=headset format=float32le rate=48000 channels=2
pactl set-default-source room_mic || exit 1
if [ "$CAPTURE_SERVER" = pulse ]; then
    # A null sink with nothing but large-buffered input renders ahead of real time: a
    # low-latency player of silence keeps each to the wall clock.
    for sink in speaker headset room; do
        pacat --playback --device="$sink" --raw --format=s16le --rate=48000 --channels=1 \
            --latency-msec=10 --client-name=clock </dev/zero >/dev/null 2>&1 &
        REFERENCE_PIDS+=($!)
    done
fi
# echo_path OUTPUT LATENCY_MS DB: OUTPUT's sound into the room, late and attenuated; at 8 kHz
# the loopback band-limits it as a small speaker would. Its rate controller stays off
# (adjust_time=0): left on, it nudges the loopback's rate every few seconds, and the echo path
# drifts by a fraction of a sample a second, which no room does (its speaker and microphone share
# one clock) and which kept the canceller's linear filter from ever learning the path.
echo_path() {
    local module input
    module=$(pactl load-module module-loopback source="$1.monitor" sink=room latency_msec="$2" \
        rate=8000 channels=1 adjust_time=0 source_dont_move=true sink_dont_move=true) || return 1
    for _ in $(seq 1 50); do
        input=$(pactl list sink-inputs | awk -v m="$module" '
            /^Sink Input #/ { sub("#", "", $3); id = $3 }
            /Owner Module:/ && $3 == m { print id; exit }')
        [ -n "$input" ] && break
        sleep 0.1
    done
    [ -n "$input" ] && pactl set-sink-input-volume "$input" "$3dB"
}
check "echo path from the speakers" echo_path speaker 90 -10
check "a reflection of it" echo_path speaker 97 -16
check "echo path from the headset" echo_path headset 140 -10
sleep 1

(cd "$OUT" && exec "$CAPTURE" --echo-cancel --keep-raw-mic -d 20 -o call --json -q) \
    >"$WORK/call.json" 2>"$WORK/stderr.txt" &
CAPTURE_PID=$!
for _ in $(seq 1 100); do
    [ -e "$OUT/call-mic.wav" ] && break
    sleep 0.05
done
sleep 0.5
paplay --device=speaker "$WORK/far1.wav" &
far=$!
sleep 4
paplay --device=room "$WORK/near.wav" &
near=$!
wait "$far" "$near"
sleep 1
check "default output switched to the headset" pactl set-default-sink headset
sleep 0.3
paplay "$WORK/far2.wav" &
far=$!
wait_capture
kill "$far" 2>/dev/null
wait "$far" 2>/dev/null

check "exit status 0" status_is 0
check "three files: the cancelled and the raw microphone, the system audio" \
    test -s "$OUT/call-mic.wav" -a -s "$OUT/call-mic-raw.wav" -a -s "$OUT/call-sys.wav"
switched=$(python3 -c '
import json, sys
doc = json.load(open(sys.argv[1]))
sys_track = [t for t in doc["tracks"] if t["track"] == "sys"][0]
print(sys_track["device_changes"][0]["at"] if sys_track["device_changes"] else "")
' "$WORK/call.json")
check "the system track followed the switch" test -n "$switched"
"$ECHO_FIGURES" "$OUT/call-sys.wav" "$OUT/call-mic-raw.wav" "$OUT/call-mic.wav" \
    "$WORK/near.f32" "${switched:-10}" >"$WORK/figures.txt"
sed 's/^/  /' "$WORK/figures.txt"
figure() { awk -v n="$1" '$1 == n { print $2 }' "$WORK/figures.txt"; }
# figure_at_least NAME MIN / figure_within NAME LIMIT (|value| at most LIMIT).
figure_at_least() { at_least "$(figure "$1")" "$2"; }
figure_within() { awk -v v="$(figure "$1")" -v l="$2" 'BEGIN { exit !(v != "" && v <= l && -v <= l) }'; }
# Held to what the canceller reaches here with a margin for the run-to-run spread (docs/echo.md
# has the goals and the figures measured against them).
check "single talk: echo reduced by 20 dB or more after 2 s" figure_at_least single_talk_db 20
check "double talk: the near-end voice within 7 dB of its level" figure_within double_talk_near_db 7
check "double talk: the near-end voice above what is left" figure_at_least double_talk_srr_db 0
check "near end alone: its level kept within 1 dB" figure_within near_alone_db 1
# On PulseAudio the system track is still placed late after an output switch and pulled back
# slowly, so the echo path seems to move for seconds after it (docs/echo.md): there the check
# only asks that the canceller is back at work.
if [ "$CAPTURE_SERVER" = pulse ]; then switch_floor=5; else switch_floor=20; fi
check "after the switch: $switch_floor dB or more from 3 s on" \
    figure_at_least after_switch_3_6s_db "$switch_floor"
json_echo() {
    python3 - "$WORK/call.json" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
mic = [t for t in doc["tracks"] if t["track"] == "mic"][0]
echo = mic["echo_cancel"]
print("  reported:", echo)
assert echo["raw_path"] == "call-mic-raw.wav", echo
assert echo["erle_db"] is not None and echo["erle_db"] > 12, echo
# The headset's path was the last one found: 140 ms, give or take what the loopback's own
# latency control and the system track's placement after the switch make of it.
assert echo["delay_ms"] is not None and 100 <= echo["delay_ms"] <= 250, echo
assert echo["resets"] >= 1, echo
PY
}
check "JSON: the ERLE, the delay found, the reset and the raw file" json_echo
check "summary: the echo line" grep -q "mic: echo cancelled: .* dB less echo" "$WORK/stderr.txt"
e2e_end
