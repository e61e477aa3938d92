#!/usr/bin/env bash
# The Windows build end to end under Wine, against a private PulseAudio server (Wine's winepulse
# driver is a client of it): the microphone through the WASAPI device layer, and capture_test.exe.
# Wine releases before 9.12 have no loopback capture, so there capture_test.exe must stop at the
# system-audio start with the failed step and the system's text.
#
# Environment: WIN_BUILD (the cross-build), WAVCHECK and TONEGEN (native tools), WORK.
set -uo pipefail
source "$(dirname "$0")/../../scripts/private_pulse.sh"

readonly SPEAKER_HZ=440 MIC_HZ=1000
WORK="${WORK:?}"
rm -rf "$WORK" && mkdir -p "$WORK/out"
FAILURES=0
check() {
    local description="$1"
    shift
    if "$@"; then echo "ok   $description"; else echo "FAIL $description"; FAILURES=$((FAILURES + 1)); fi
}
cleanup() {
    wineserver -k 2>/dev/null
    private_pulse_stop
}
trap cleanup EXIT

private_pulse_start "$WORK/server" || exit 1
private_pulse_play "$TONEGEN" "$SPEAKER_HZ" "$MIC_HZ"
sleep 2
wine_version=$(wine64 --version 2>/dev/null)
echo "[wine] $wine_version, server $PULSE_SERVER"

# The microphone through the device layer: 3 s of the virtual microphone's tone.
(cd "$WORK/out" && wine64 "$WIN_BUILD/tests/windows/wasapi_probe.exe" 3 mic.wav) \
    2>"$WORK/probe.raw"
probe_status=$?
tr -d '\r' <"$WORK/probe.raw" >"$WORK/probe.txt"
cat "$WORK/probe.txt"
check "probe exit status 0" test "$probe_status" -eq 0
check "microphone: 1000 Hz only, 3 s, no gaps" "$WAVCHECK" "$WORK/out/mic.wav" \
    --freq "$MIC_HZ" --absent "$SPEAKER_HZ" --min-seconds 2.9 --max-seconds 3.05 --min-rms 0.3 --no-gaps

# capture_test.exe: a full run where Wine has loopback capture, else the start failure.
(cd "$WORK/out" && timeout 120 wine64 "$WIN_BUILD/capture_test.exe") 2>"$WORK/stderr.raw"
status=$?
# Windows' C runtime ends lines with CR LF on a text-mode standard error.
tr -d '\r' <"$WORK/stderr.raw" >"$WORK/stderr.txt"
cat "$WORK/stderr.txt"
loopback=$(sed -n 's/^loopback: //p' "$WORK/probe.txt")
if [[ "$loopback" == *AUDCLNT_E_WRONG_ENDPOINT_TYPE* ]]; then
    echo "[wine] no loopback capture in $wine_version: checking the start failure"
    check "exit status 101" test "$status" -eq 101
    check "the failed step and the system's text" grep -qF "$loopback" "$WORK/stderr.txt"
    check "no file" test ! -e "$WORK/out/test_output_sys.wav"
else
    check "exit status 0" test "$status" -eq 0
    check "system file: 440 Hz only, 30 s, no gaps" "$WAVCHECK" "$WORK/out/test_output_sys.wav" \
        --freq "$SPEAKER_HZ" --absent "$MIC_HZ" --min-seconds 29.9 --max-seconds 31 --min-rms 0.3 --no-gaps
    check "microphone file: 1000 Hz only, 30 s, no gaps" "$WAVCHECK" "$WORK/out/test_output_mic.wav" \
        --freq "$MIC_HZ" --absent "$SPEAKER_HZ" --min-seconds 29.9 --max-seconds 31 --min-rms 0.3 --no-gaps
fi
if [ "$FAILURES" -ne 0 ]; then
    echo "$FAILURES check(s) failed; work directory: $WORK"
    exit 1
fi
