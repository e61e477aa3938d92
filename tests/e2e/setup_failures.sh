#!/usr/bin/env bash
# What the client library cannot set up, and a server with no microphone: both programs end with
# status 101 and a report of the failed step (never an abort inside libpulse) and leave no file;
# a monitor of the output is never recorded as the microphone.
source "$(dirname "$0")/e2e_lib.sh"
e2e_begin setup_failures

# run_program NAME LIMIT PROGRAM ARGS...: runs PROGRAM in $OUT with at most LIMIT open files
# (none when LIMIT is -); status in $STATUS, standard error in $WORK/NAME.err, standard output in
# $WORK/NAME.out. Descriptors
# inherited from the test runner are closed first, so LIMIT counts the program's own.
run_program() {
    local name="$1" limit="$2"
    shift 2
    rm -f "$OUT"/*.wav
    (
        cd "$OUT" || exit 1
        for fd in /proc/self/fd/*; do
            fd=${fd##*/}
            [ "$fd" -gt 2 ] 2>/dev/null && eval "exec $fd>&-" 2>/dev/null
        done
        if [ "$limit" != - ]; then ulimit -n "$limit" || exit 1; fi
        exec timeout 10 "$@"
    ) 2>"$WORK/$name.err" >"$WORK/$name.out" </dev/null
    STATUS=$?
}

exit_was() { [ "$STATUS" -eq "$1" ] || { echo "  status $STATUS"; false; }; }
# Not ended by a signal of its own (an abort is 134); 124 is the timeout stopping a recording that
# got going.
not_aborted() { [ "$STATUS" -lt 128 ] || { echo "  status $STATUS"; cat "$WORK/$1.err"; false; }; }
err_has() { grep -qxF -- "$2" "$WORK/$1.err" || { echo "  $1.err:"; cat "$WORK/$1.err"; false; }; }

start_server_with_tones

# The fewest descriptors each program starts with: the dynamic loader has one to spare, the
# client library's main loop none for its wake-up pipe.
readonly MAINLOOP_FAILED="failed to create the PulseAudio main loop: Too many open files"
while read -r name limit program args; do
    # shellcheck disable=SC2086
    run_program "$name" "$limit" "${!program}" $args
    check "$name: exit status 101" exit_was 101
    if [ "$program" = CAPTURE_TEST ]; then
        report="$FATAL_PREFIX\"$MAINLOOP_FAILED\""
    else
        report="[capture] cannot start recording: $MAINLOOP_FAILED"
    fi
    check "$name: the failed step reported" err_has "$name" "$report"
    check "$name: no WAV file" no_wav_files
done <<TABLE
capture_test-n4 4 CAPTURE_TEST
capture-n6 6 CAPTURE -d 1 -o limited
TABLE

# Limits a little above that fail somewhere in the client library's set-up (its memory pool, the
# socket, the cookie) or in the files, or leave just enough: each failure is reported, never an
# abort.
for limit in 4 5 6 7 8 9; do
    run_program "capture_test-sweep-n$limit" "$limit" "$CAPTURE_TEST"
    check "capture_test -n $limit: no abort" not_aborted "capture_test-sweep-n$limit"
    run_program "capture-sweep-n$limit" "$limit" "$CAPTURE" -d 1 -o sweep
    check "capture -n $limit: no abort" not_aborted "capture-sweep-n$limit"
done

# No microphone: the server's default source is the speaker's monitor. The system audio must not
# be recorded as the microphone.
check "microphone unplugged" pactl unload-module "$(private_server_mic_module)"
check "speaker's monitor made the default source" pactl set-default-source speaker.monitor
readonly NO_MIC="[capture] no microphone found; use --sys-only to record only the system audio"
while read -r name args; do
    # shellcheck disable=SC2086
    run_program "$name" - "$CAPTURE" -d 1 -o "$name" $args
    check "$name: exit status 101" exit_was 101
    check "$name: standard error is the one line" diff "$WORK/$name.err" <(echo "$NO_MIC")
    check "$name: no WAV file" no_wav_files
done <<TABLE
no-mic-both
no-mic-mic-only --mic-only
TABLE

run_program no-mic-test - "$CAPTURE_TEST"
check "capture_test without a microphone: exit status 101" exit_was 101
check "capture_test without a microphone: its report" err_has no-mic-test \
    "$FATAL_PREFIX\"No default microphone input device found\""
check "capture_test without a microphone: no WAV file" no_wav_files

run_program sys-only - "$CAPTURE" -d 2 -o sys-only --sys-only
check "--sys-only without a microphone: exit status 0" exit_was 0
check "--sys-only without a microphone: the speaker's tone" wavcheck "$OUT/sys-only-sys.wav" \
    --freq "$SPEAKER_HZ" --seconds 2 --tolerance 0.1 --min-rms 0.3
check "--sys-only without a microphone: no microphone file" test ! -e "$OUT/sys-only-mic.wav"

run_program list - "$CAPTURE" --list-devices
check "--list-devices lists no microphone (monitors are none)" \
    diff <(sed -n '/^Microphones/,/^Outputs/p' "$WORK/list.out") \
    <(printf '%s\n' "Microphones (--mic NAME, its id or its description):" \
        "Outputs (--sys NAME records what one of them plays):")
e2e_end
