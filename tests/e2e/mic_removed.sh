#!/usr/bin/env bash
# The microphone disappears mid-run: the run still completes, the error line names the vanished
# device, the system file is complete and the microphone file holds what came before.
source "$(dirname "$0")/e2e_lib.sh"
e2e_begin mic_removed
export MIC_FORMAT=float32le MIC_RATE=48000 MIC_CHANNELS=1

start_server_with_tones
start_reference
start_capture
check "recording started" wait_for_start_line
sleep 5
check "microphone module unloaded" pactl unload-module "$(private_server_mic_module)"
wait_capture
stop_reference

check "exit status 0" status_is 0
check "system file: 440 Hz, full length" wavcheck "$OUT/test_output_sys.wav" \
    --freq "$SPEAKER_HZ" --absent "$MIC_HZ" --min-seconds "$FULL_MIN_SECONDS" \
    --max-seconds "$FULL_MAX_SECONDS"
check "system file: no holes of ours" no_holes_of_ours "$OUT/test_output_sys.wav" "$SPEAKER_HZ" \
    speaker.monitor
check "microphone file: 1000 Hz up to the removal" wavcheck "$OUT/test_output_mic.wav" \
    --freq "$MIC_HZ" --absent "$SPEAKER_HZ" --min-seconds 2 --max-seconds "$CUT_MAX_SECONDS"
check "microphone file: no holes of ours up to the removal" no_holes_of_ours \
    "$OUT/test_output_mic.wav" "$MIC_HZ" mic
check "standard error: the device-gone line" stderr_holds \
    "$START_LINE" "[$BACKEND mic f32 error] $NOT_AVAILABLE" "$(summary_line)"
e2e_end
