#!/usr/bin/env bash
# Start-up failures end with status 101, the fatal report quoting the failed step, and no file.
source "$(dirname "$0")/e2e_lib.sh"
e2e_begin start_failures

expect_fatal() {
    local text="$1"
    run_capture
    check "$2: exit status 101" status_is 101
    check "$2: fatal report" stderr_is "$FATAL_PREFIX\"$text\""
    check "$2: no WAV file" no_wav_files
}

# No server at the named address (and none is ever spawned).
PULSE_SERVER="unix:$WORK/nowhere/native" expect_fatal \
    "PulseAudio connect failed: Connection refused; is a sound server (PulseAudio or PipeWire) running?" \
    "no reachable server"

# Microphone formats the source does not take, and one the device layer cannot name (PipeWire
# has no A-law sources).
while read -r servers format text; do
    [[ ",$servers," == *",$CAPTURE_SERVER,"* ]] || continue
    export MIC_FORMAT="$format"
    private_server_start "$WORK/server-$format" || exit 1
    expect_fatal "$text" "microphone $format"
    private_server_stop
done <<TABLE
pulse,pipewire s32le Unsupported microphone sample format: I32
pulse,pipewire s24-32le Unsupported microphone sample format: I32
pulse,pipewire s24le Unsupported microphone sample format: I24
pulse,pipewire u8 Unsupported microphone sample format: U8
pulse alaw Failed to get default mic input config: The requested stream type is not supported by the device.
TABLE
e2e_end
