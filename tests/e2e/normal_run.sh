#!/usr/bin/env bash
# A full recording: both files complete, each with its own tone and nothing of the other's.
source "$(dirname "$0")/e2e_lib.sh"
e2e_begin normal_run

start_server_with_tones
start_reference
run_capture
stop_reference

check "exit status 0" status_is 0
check "system file: 440 Hz only, $RECORDING_SECONDS s" wavcheck "$OUT/test_output_sys.wav" \
    --freq "$SPEAKER_HZ" --absent "$MIC_HZ" --min-seconds "$FULL_MIN_SECONDS" \
    --max-seconds "$FULL_MAX_SECONDS" --min-rms 0.3
check "system file: no holes of ours" no_holes_of_ours "$OUT/test_output_sys.wav" "$SPEAKER_HZ" \
    speaker.monitor
check "microphone file: 1000 Hz only, $RECORDING_SECONDS s" wavcheck "$OUT/test_output_mic.wav" \
    --freq "$MIC_HZ" --absent "$SPEAKER_HZ" --min-seconds "$FULL_MIN_SECONDS" \
    --max-seconds "$FULL_MAX_SECONDS" --min-rms 0.3
check "microphone file: no holes of ours" no_holes_of_ours "$OUT/test_output_mic.wav" "$MIC_HZ" mic
check "standard error: start line, summary, completion notice" stderr_holds \
    "$START_LINE" "$(summary_line)"
e2e_end
