#!/usr/bin/env bash
# A recording ended part-way (6 s in) by a signal that the program does not handle (SIGKILL;
# SIGINT, as a Ctrl-C sends it): both files are valid WAV files that an independent reader (sox)
# accepts, each holding at least all but the last second before the signal.
source "$(dirname "$0")/e2e_lib.sh"
e2e_begin interrupted

start_server_with_tones
for signal in KILL INT; do
    OUT="$WORK/out-$signal"
    mkdir -p "$OUT"
    # A job started in the background ignores SIGINT; a program run from a terminal does not.
    start_capture env --default-signal=INT
    check "$signal: recording started" wait_for_start_line
    started=$(now)
    sleep "$(awk -v s="$RECORDING_SECONDS" 'BEGIN { print (s > 12 ? 6 : s / 2) }')"
    signalled=$(now)
    kill -"$signal" "$CAPTURE_PID"
    wait_capture
    recorded=$(seconds_between "$started" "$signalled")
    check "$signal: ended by the signal" status_is $((128 + $(kill -l "$signal")))
    for file in test_output_mic.wav test_output_sys.wav; do
        check "$signal: $file read by sox, at least $recorded s less one" \
            sox_reads "$OUT/$file" "$(awk -v s="$recorded" 'BEGIN { print s - 1 }')"
    done
    check "$signal: no completion notice" no_completion_notice
done
e2e_end
