#!/usr/bin/env bash
# The user moves the output to another device mid-run (a headset plugged in): the default sink
# changes and the player moves with it. System audio follows: the tone stays in the system file
# after a short gap, and standard error says where the stream went.
source "$(dirname "$0")/e2e_lib.sh"
e2e_begin default_sink_switched

start_server_with_tones
pactl load-module module-null-sink sink_name=headset format=float32le rate=48000 channels=2 \
    >/dev/null || exit 1
start_reference mic
start_capture
check "recording started" wait_for_start_line
# 8 s in, or halfway through a short recording.
sleep $((RECORDING_SECONDS >= 16 ? 8 : RECORDING_SECONDS / 2))
check "default sink switched" pactl set-default-sink headset
speaker=$(pactl list short sinks | awk '$2 == "speaker" { print $1 }')
# The tone and the player that keeps its sink on the wall clock move together.
for input in $(pactl list short sink-inputs | awk -v s="$speaker" '$2 == s { print $1 }'); do
    check "player $input moved" pactl move-sink-input "$input" headset
done
wait_capture
stop_reference

# Every stretch of silence in FILE is shorter than a second (a sink left behind is silent).
silences_under_a_second() {
    # wavcheck fails on any gap; only the silences' lengths matter here.
    { "$WAVCHECK" "$1" --freq "$SPEAKER_HZ" --no-gaps || true; } |
        awk '/FAIL silence/ { print; if ($(NF - 1) + 0 >= 1.0) long = 1 } END { exit long + 0 }'
}

# The system file lacks what the switch cost; the microphone file runs on: less than a second.
switch_gap_under_a_second() {
    local sys mic
    sys=$(printed_seconds "$OUT/test_output_sys.wav")
    mic=$(printed_seconds "$OUT/test_output_mic.wav")
    echo "  system $sys s, microphone $mic s"
    awk -v s="$sys" -v m="$mic" 'BEGIN { exit !(m - s < 1.0) }'
}

check "exit status 0" status_is 0
check "system file: 440 Hz only, valid" wavcheck "$OUT/test_output_sys.wav" \
    --freq "$SPEAKER_HZ" --absent "$MIC_HZ" --min-seconds "$((RECORDING_SECONDS - 1))" \
    --max-seconds "$FULL_MAX_SECONDS" --min-rms 0.3
check "system file: the tone after the switch, no silence of a second" \
    silences_under_a_second "$OUT/test_output_sys.wav"
check "system file: the switch cost under a second" switch_gap_under_a_second
check "microphone file: 1000 Hz only, full length" wavcheck "$OUT/test_output_mic.wav" \
    --freq "$MIC_HZ" --absent "$SPEAKER_HZ" --min-seconds "$FULL_MIN_SECONDS" \
    --max-seconds "$FULL_MAX_SECONDS" --min-rms 0.3
check "microphone file: no holes of ours" no_holes_of_ours "$OUT/test_output_mic.wav" "$MIC_HZ" mic
check "standard error: the stream followed the default output" stderr_holds \
    "$START_LINE" "$BACKEND system audio follows the default output: headset" "$(summary_line)"
e2e_end
