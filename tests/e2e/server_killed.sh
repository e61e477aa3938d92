#!/usr/bin/env bash
# The sound server dies mid-run: both streams report it once, the run completes and both files
# are valid and hold what was captured before.
source "$(dirname "$0")/e2e_lib.sh"
e2e_begin server_killed
export MIC_FORMAT=float32le MIC_RATE=48000 MIC_CHANNELS=2

start_server_with_tones
start_reference
start_capture
check "recording started" wait_for_start_line
sleep 5
private_server_kill
wait_capture
stop_reference

check "exit status 0" status_is 0
check "system file: 440 Hz up to the loss" wavcheck "$OUT/test_output_sys.wav" \
    --freq "$SPEAKER_HZ" --absent "$MIC_HZ" --min-seconds 2 --max-seconds "$CUT_MAX_SECONDS"
check "system file: no holes of ours" no_holes_of_ours "$OUT/test_output_sys.wav" "$SPEAKER_HZ" \
    speaker.monitor
check "microphone file: 1000 Hz up to the loss" wavcheck "$OUT/test_output_mic.wav" \
    --freq "$MIC_HZ" --absent "$SPEAKER_HZ" --min-seconds 2 --max-seconds "$CUT_MAX_SECONDS"
check "microphone file: no holes of ours" no_holes_of_ours "$OUT/test_output_mic.wav" "$MIC_HZ" mic
check "standard error: one line from each stream" stderr_holds \
    "$START_LINE" \
    "[$BACKEND mic f32 error] A backend-specific error has occurred: Connection terminated" \
    "$BACKEND system-audio stream error: Connection terminated" \
    "$(summary_line)"
e2e_end
