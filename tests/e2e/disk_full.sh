#!/usr/bin/env bash
# The filesystem fills part-way: the run still ends at the normal time, with status 1, valid files
# whose headers match their bytes, a summary of what the files hold, and a "Recording incomplete"
# line naming each file.
source "$(dirname "$0")/e2e_lib.sh"
e2e_begin disk_full

# Room for about half the recording in each file (a file takes 62.5 KiB a second): a filesystem
# of that size, or where mounting is not allowed, a file-size limit of half.
if mount_tmpfs "$OUT" "size=$((RECORDING_SECONDS * 64))k"; then
    reason="No space left on device"
else
    echo "note: no small filesystem can be mounted here; a file-size limit stands in for it"
    export CAPTURE_FSIZE_KB=$((RECORDING_SECONDS * 32))
    reason="File too large"
fi
cut_min=$(awk -v s="$RECORDING_SECONDS" 'BEGIN { print s * 0.3 }')
cut_max=$(awk -v s="$RECORDING_SECONDS" 'BEGIN { print s * 0.7 }')

start_server_with_tones
start_reference
started=$(now)
run_capture
stop_reference
took=$(seconds_between "$started" "$(now)")

check "exit status 1" status_is 1
ended_at_the_normal_time() {
    at_least "$took" "$RECORDING_SECONDS" && at_least "$((RECORDING_SECONDS + 10))" "$took"
}
check "ended at the normal time ($took s)" ended_at_the_normal_time
check "system file: cut short, header matches its bytes, 440 Hz" \
    wavcheck "$OUT/test_output_sys.wav" --freq "$SPEAKER_HZ" --min-seconds "$cut_min" --max-seconds "$cut_max"
check "system file: no holes of ours" no_holes_of_ours "$OUT/test_output_sys.wav" "$SPEAKER_HZ" \
    speaker.monitor
check "microphone file: cut short, header matches its bytes, 1000 Hz" \
    wavcheck "$OUT/test_output_mic.wav" --freq "$MIC_HZ" --min-seconds "$cut_min" --max-seconds "$cut_max"
check "microphone file: no holes of ours" no_holes_of_ours "$OUT/test_output_mic.wav" "$MIC_HZ" mic
check "summary: the lengths the files hold" stderr_has "$(summary_line)"
check "last line: both files incomplete" stderr_ends_with \
    "[capture-test] Recording incomplete: test_output_mic.wav holds $(printed_seconds "$OUT/test_output_mic.wav") s of $RECORDING_SECONDS s ($reason); test_output_sys.wav holds $(printed_seconds "$OUT/test_output_sys.wav") s of $RECORDING_SECONDS s ($reason)"
e2e_end
