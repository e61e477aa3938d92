#!/usr/bin/env bash
# The current directory cannot take the files: the run ends within seconds with status 1, the
# reason on standard error and a "Recording failed" line instead of the completion notice.
source "$(dirname "$0")/e2e_lib.sh"
e2e_begin cannot_write

start_server_with_tones

# expect_failure NAME MIXER_LINE LAST_LINE
expect_failure() {
    local started took
    started=$(now)
    run_capture
    took=$(seconds_between "$started" "$(now)")
    check "$1: exit status 1" status_is 1
    check "$1: ended within seconds ($took s)" at_least 10 "$took"
    check "$1: standard error: the reason, then the failure" stderr_is "$START_LINE" "$2" "$3"
}

# A read-only directory (root may write anywhere else), or without root, one without permission.
if mount_tmpfs "$OUT" ro,size=1m; then
    expect_failure "read-only directory" \
        "[mixer] Failed to open mic WAV writer at test_output_mic.wav: Read-only file system (os error 30)" \
        "[capture-test] Recording failed: no output files were written"
    check "read-only directory: no WAV file" no_wav_files
    umount "$OUT"
elif [ "$(id -u)" -ne 0 ]; then
    chmod 555 "$OUT"
    expect_failure "directory without write permission" \
        "[mixer] Failed to open mic WAV writer at test_output_mic.wav: Permission denied (os error 13)" \
        "[capture-test] Recording failed: no output files were written"
    check "directory without write permission: no WAV file" no_wav_files
    chmod 755 "$OUT"
else
    echo "skipped: read-only directory (mounting is not allowed here)"
fi

# A directory where the system file should go: the microphone file stays, empty but valid.
mkdir "$OUT/test_output_sys.wav"
expect_failure "system file name taken" \
    "[mixer] Failed to open sys WAV writer at test_output_sys.wav: Is a directory (os error 21)" \
    "[capture-test] Recording failed: no audio was written; test_output_mic.wav is empty"
check "system file name taken: microphone file empty and valid" \
    sox_reads "$OUT/test_output_mic.wav" 0
e2e_end
