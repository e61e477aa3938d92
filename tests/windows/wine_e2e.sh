#!/usr/bin/env bash
# The Windows build end to end under Wine, against a private PulseAudio server (Wine's winepulse
# driver is a client of it): the microphone through the WASAPI device layer, and capture_test.exe.
# Wine releases before 9.12 have no loopback capture, so there capture_test.exe must stop at the
# system-audio start with the failed step and the system's text.
#
# Environment: WIN_BUILD (the cross-build), WAVCHECK and TONEGEN (native tools), WORK; WINE_ROOT
# to run a Wine installed in a chroot tree instead of this system's (the tree sees WIN_BUILD and
# WORK at the same paths).
set -uo pipefail
CAPTURE_SCRIPTS="$(cd "$(dirname "$0")/../../scripts" && pwd)"
RECORDING_SECONDS=$(sed -n 's/^CAPTURE_TEST_SECONDS:STRING=//p' "${WIN_BUILD:?}/CMakeCache.txt")
RECORDING_SECONDS=${RECORDING_SECONDS:-30}
# The Linux scenarios' checks: check, stderr_holds, summary_line, the tones and the start line.
source "$(dirname "$0")/../e2e/e2e_lib.sh"

WORK="${WORK:?}"
OUT="$WORK/out"
rm -rf "$WORK" && mkdir -p "$OUT" && mkdir -m 700 "$WORK/xdg"
# Wine maps no Windows thread priority to the host's scheduler (MMCSS and SetThreadPriority change
# nothing), and this machine's kernel shares the processors out per session: on a busy machine a
# session holding Wine's threads and its wineserver among a dozen others can be held off for over a
# second, longer than the audio engine's buffer. Each Wine program therefore runs in a session of
# its own at a raised priority (root only; elsewhere it runs as it is), as MMCSS would give the
# capture threads on Windows.
raised() {
    setsid --wait sh -c 'echo -10 >/proc/self/autogroup 2>/dev/null
        renice -n -10 -p $$ >/dev/null 2>&1
        exec "$@"' sh "$@"
}
# run_wine DIR PROGRAM ARGS...: PROGRAM under Wine in DIR, against the private server; given up
# after two minutes.
run_wine() {
    local dir="$1"
    shift
    if [ -n "${WINE_ROOT:-}" ]; then
        # A runtime directory of its own keeps Wine's Wayland driver from complaining about
        # the lack of one on standard error (it finds no compositor there and stays quiet). The
        # caller's LC_ALL goes in as well: without a UTF-8 locale Wine reads a non-ASCII
        # argument byte by byte ("Jürgen" arrived as "JC<rgen").
        raised timeout 120 chroot "$WINE_ROOT" /usr/bin/env -i PATH=/usr/lib/wine:/usr/bin:/bin \
            HOME=/root XDG_RUNTIME_DIR="$WORK/xdg" \
            WINEPREFIX=/root/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
            PULSE_SERVER="$PULSE_SERVER" LC_ALL="${LC_ALL:-}" \
            sh -c 'cd "$1" && shift && exec wine64 "$@"' sh "$dir" "$@"
    else
        (cd "$dir" && raised timeout 120 wine64 "$@")
    fi
}
# Wine's server as well (every wait of Wine's threads goes through it): started here, in the
# foreground of a raised session, since Wine would start it detached in a session of its own.
start_wineserver() {
    if [ -n "${WINE_ROOT:-}" ]; then
        raised chroot "$WINE_ROOT" /usr/bin/env -i PATH=/usr/lib/wine:/usr/bin:/bin HOME=/root \
            WINEPREFIX=/root/wine wineserver -f -p &
    else
        raised wineserver -f -p &
    fi
    sleep 1
}
cleanup() {
    if [ -n "${WINE_ROOT:-}" ]; then
        chroot "$WINE_ROOT" /usr/bin/env WINEPREFIX=/root/wine /usr/lib/wine/wineserver -k 2>/dev/null
    else
        wineserver -k 2>/dev/null
    fi
    stop_reference
    private_pulse_stop
}
trap cleanup EXIT
# once_more NAME FUNCTION: runs a recording and its checks; if a check fails it says so and runs
# them once more, and only the second attempt's checks count. A live recording under Wine can be
# starved by the machine itself (two cores, a sound server, its players and Wine's own threads
# besides the program); a fault of the program shows up in both attempts.
once_more() {
    local name="$1" before=$E2E_FAILURES
    "$2"
    [ "$E2E_FAILURES" -eq "$before" ] && return 0
    echo "[wine] $name failed; running it once more"
    E2E_FAILURES=$before
    "$2"
}

private_pulse_start "$WORK/server" || exit 1
private_pulse_play "$TONEGEN" "$SPEAKER_HZ" "$MIC_HZ"
sleep 2
start_wineserver
wine_version=$(run_wine / --version 2>/dev/null)
# A prefix made on first use would say so on standard error.
run_wine / wineboot -i >/dev/null 2>&1
echo "[wine] $wine_version, server $PULSE_SERVER"

# The microphone through the device layer: 3 s of the virtual microphone's tone.
probe_run() {
    run_wine "$OUT" "$WIN_BUILD/tests/windows/wasapi_probe.exe" 3 mic.wav 2>"$WORK/probe.raw"
    local status=$?
    tr -d '\r' <"$WORK/probe.raw" >"$WORK/probe.txt"
    cat "$WORK/probe.txt"
    check "probe exit status 0" test "$status" -eq 0
    check "microphone: 1000 Hz only, 3 s, no gaps" "$WAVCHECK" "$OUT/mic.wav" \
        --freq "$MIC_HZ" --absent "$SPEAKER_HZ" --min-seconds 2.9 --max-seconds 3.05 \
        --min-rms 0.3 --no-gaps
}
once_more wasapi_probe.exe probe_run
loopback=$(sed -n 's/^loopback: //p' "$WORK/probe.txt")

# capture_test.exe: a full run where Wine has loopback capture, else the start failure. The
# server's own client records both devices alongside: a hole it has too is the server's.
capture_test_run() {
    rm -f "$OUT"/test_output_*.wav
    start_reference
    run_wine "$OUT" "$WIN_BUILD/capture_test.exe" 2>"$WORK/stderr.raw"
    local status=$?
    stop_reference
    # Windows' C runtime ends lines with CR LF on a text-mode standard error.
    tr -d '\r' <"$WORK/stderr.raw" >"$WORK/stderr.txt"
    cat "$WORK/stderr.txt"
    if [[ "$loopback" == *AUDCLNT_E_WRONG_ENDPOINT_TYPE* ]]; then
        echo "[wine] no loopback capture in $wine_version: checking the start failure"
        check "exit status 101" test "$status" -eq 101
        check "the failed step and the system's text" grep -qF "$loopback" "$WORK/stderr.txt"
        check "no file" test ! -e "$OUT/test_output_sys.wav"
        return
    fi
    check "exit status 0" test "$status" -eq 0
    check "system file: 440 Hz only, 30 s" "$WAVCHECK" "$OUT/test_output_sys.wav" \
        --freq "$SPEAKER_HZ" --absent "$MIC_HZ" --min-seconds "$FULL_MIN_SECONDS" \
        --max-seconds "$FULL_MAX_SECONDS" --min-rms 0.3
    check "system file: no holes of ours" no_holes_of_ours "$OUT/test_output_sys.wav" \
        "$SPEAKER_HZ" speaker.monitor
    check "microphone file: 1000 Hz only, 30 s" "$WAVCHECK" "$OUT/test_output_mic.wav" \
        --freq "$MIC_HZ" --absent "$SPEAKER_HZ" --min-seconds "$FULL_MIN_SECONDS" \
        --max-seconds "$FULL_MAX_SECONDS" --min-rms 0.3
    check "microphone file: no holes of ours" no_holes_of_ours "$OUT/test_output_mic.wav" \
        "$MIC_HZ" mic
    check "standard error: start line, summary, completion notice" stderr_holds \
        "$START_LINE" "$(summary_line)"
}
once_more capture_test.exe capture_test_run

# The recorder: its help and version on standard output, then a short timed run (both tracks
# where Wine has loopback capture, else the microphone alone).
run_wine "$OUT" "$WIN_BUILD/capture.exe" --help >"$WORK/help.txt" 2>"$WORK/help.err"
help_status=$?
check "capture.exe --help: status 0, usage on standard output" \
    grep -q "Records the microphone and the system audio" "$WORK/help.txt"
check "capture.exe --help: nothing on standard error" test "$help_status" -eq 0 -a ! -s "$WORK/help.err"
run_wine "$OUT" "$WIN_BUILD/capture.exe" --version >"$WORK/version.txt" 2>/dev/null
check "capture.exe --version" grep -qE "^capture [0-9]+\.[0-9]+\.[0-9]+" "$WORK/version.txt"
# The device listing: winepulse shows each of the server's sources and sinks as an endpoint
# under its description (and one more, "PulseAudio", that is the server's default). The virtual
# microphone is the remapped source; the speaker is the one 48 kHz null sink (the microphone's
# sink is another, at the microphone's rate). Both null sinks are "Null Output": the second in
# endpoint-id order is listed as "Null Output #2", and the ids are made per Wine prefix.
run_wine "$OUT" "$WIN_BUILD/capture.exe" --list-devices >"$WORK/list.raw" 2>"$WORK/list.err"
list_status=$?
tr -d '\r' <"$WORK/list.raw" >"$WORK/list.txt"
cat "$WORK/list.txt" "$WORK/list.err"
# listed SECTION DETAIL: the name of the device in SECTION ("Microphones" or "Outputs") whose
# detail line starts with DETAIL.
listed() {
    awk -v section="$1" -v detail="$2" '
        /^[A-Z]/ { inside = index($0, section) == 1; next }
        inside && /^[*] |^  [^ ]/ { name = substr($0, 3); next }
        inside && index($0, "      " detail) == 1 { print name; exit }
    ' "$WORK/list.txt"
}
mic_name=$(listed Microphones "Remapped Monitor of Null Output, ")
speaker_name=$(listed Outputs "Null Output, 48000 Hz, 2 ch, f32, ")
check "capture.exe --list-devices: exit status 0, nothing on standard error" \
    test "$list_status" -eq 0 -a ! -s "$WORK/list.err"
check "capture.exe --list-devices: the virtual microphone ($mic_name)" test -n "$mic_name"
check "capture.exe --list-devices: the speaker ($speaker_name)" test -n "$speaker_name"
check "capture.exe --list-devices: a default microphone and output" \
    test "$(grep -c '^[*] ' "$WORK/list.txt")" -eq 2
if [[ "$loopback" == *AUDCLNT_E_WRONG_ENDPOINT_TYPE* ]]; then
    recorder_args=(--mic-only)
else
    recorder_args=()
fi
timed_run() {
    rm -f "$OUT"/timed-*.wav
    run_wine "$OUT" "$WIN_BUILD/capture.exe" -d 3 -o timed -q --json "${recorder_args[@]}" \
        >"$WORK/timed.out" 2>"$WORK/timed.raw"
    local status=$?
    tr -d '\r' <"$WORK/timed.raw" >"$WORK/timed.err"
    cat "$WORK/timed.err"
    check "capture.exe -d 3: exit status 0" test "$status" -eq 0
    check "capture.exe -d 3: microphone 3 s of 1000 Hz" "$WAVCHECK" "$OUT/timed-mic.wav" \
        --freq "$MIC_HZ" --absent "$SPEAKER_HZ" --seconds 3 --tolerance 0.1 --min-rms 0.3 \
        --no-gaps
    if [ ${#recorder_args[@]} -eq 0 ]; then
        check "capture.exe -d 3: system 3 s of 440 Hz" "$WAVCHECK" "$OUT/timed-sys.wav" \
            --freq "$SPEAKER_HZ" --absent "$MIC_HZ" --seconds 3 --tolerance 0.1 --min-rms 0.3 \
            --no-gaps
    else
        check "capture.exe --mic-only: no system file" test ! -e "$OUT/timed-sys.wav"
    fi
    check "capture.exe --json: the end reason" grep -q '"end_reason": *"duration"' "$WORK/timed.out"
}
once_more "capture.exe -d 3" timed_run

# The devices chosen by their listed names: the microphone (and where Wine has loopback capture,
# the speaker) by name, each with its own tone, and the summary naming them.
if [ ${#recorder_args[@]} -eq 0 ]; then
    chosen_args=(--mic "$mic_name" --sys "$speaker_name")
else
    chosen_args=(--mic-only --mic "$mic_name")
fi
chosen_run() {
    rm -f "$OUT"/chosen-*.wav
    run_wine "$OUT" "$WIN_BUILD/capture.exe" -d 3 -o chosen -q --json "${chosen_args[@]}" \
        >"$WORK/chosen.out" 2>"$WORK/chosen.raw"
    local status=$?
    tr -d '\r' <"$WORK/chosen.raw" >"$WORK/chosen.err"
    cat "$WORK/chosen.err"
    check "capture.exe ${chosen_args[*]}: exit status 0" test "$status" -eq 0
    check "chosen microphone: 3 s of 1000 Hz" "$WAVCHECK" "$OUT/chosen-mic.wav" \
        --freq "$MIC_HZ" --absent "$SPEAKER_HZ" --seconds 3 --tolerance 0.1 --min-rms 0.3 \
        --no-gaps
    check "chosen microphone named in the summary" \
        grep -qF "\"device\":\"$mic_name\"" "$WORK/chosen.out"
    if [ ${#recorder_args[@]} -eq 0 ]; then
        check "chosen output: 3 s of 440 Hz" "$WAVCHECK" "$OUT/chosen-sys.wav" \
            --freq "$SPEAKER_HZ" --absent "$MIC_HZ" --seconds 3 --tolerance 0.1 --min-rms 0.3 \
            --no-gaps
        check "chosen output named in the summary" \
            grep -qF "\"device\":\"$speaker_name\"" "$WORK/chosen.out"
    fi
}
if [ -n "$mic_name" ] && [ -n "$speaker_name" ]; then
    once_more "capture.exe ${chosen_args[*]}" chosen_run
fi
run_wine "$OUT" "$WIN_BUILD/capture.exe" -d 1 -o unknown --mic "No such microphone" >/dev/null \
    2>"$WORK/unknown.raw"
unknown_status=$?
check "capture.exe --mic with an unknown name: exit status 2, no file" \
    test "$unknown_status" -eq 2 -a ! -e "$OUT/unknown-mic.wav"
check "capture.exe --mic with an unknown name: the message" grep -qF \
    "unknown device \"No such microphone\"; known: " "$WORK/unknown.raw"

# A microphone whose name is outside ASCII, chosen as typed, into files named outside ASCII: the
# recorder reads its arguments from the UTF-16 command line and hands names to the system in
# UTF-16, whatever the ANSI code page. Wine turns the host's arguments into UTF-16 by the host's
# locale, hence C.UTF-8 for these runs.
utf8_name="Micrófono ® Гарнитура"
pactl load-module module-remap-source source_name=mic_utf8 master=mic_sink.monitor \
    "format=${MIC_FORMAT:-s16le}" "rate=${MIC_RATE:-44100}" "channels=${MIC_CHANNELS:-2}" \
    "source_properties=\"device.description='$utf8_name'\"" >/dev/null
utf8_run() {
    rm -f "$OUT"/Jürgen-*.wav
    LC_ALL=C.UTF-8 run_wine "$OUT" "$WIN_BUILD/capture.exe" -d 2 -o "Jürgen" -q --mic-only \
        --mic "$utf8_name" >/dev/null 2>"$WORK/utf8.raw"
    local status=$?
    cat "$WORK/utf8.raw"
    check "capture.exe --mic \"$utf8_name\": exit status 0" test "$status" -eq 0
    check "capture.exe -o Jürgen: Jürgen-mic.wav holds 2 s of the microphone's tone" \
        "$WAVCHECK" "$OUT/Jürgen-mic.wav" --freq "$MIC_HZ" --absent "$SPEAKER_HZ" --seconds 2 \
        --tolerance 0.1 --min-rms 0.3
}
once_more "capture.exe --mic $utf8_name" utf8_run

if [ "$E2E_FAILURES" -ne 0 ]; then
    echo "$E2E_FAILURES check(s) failed; work directory: $WORK"
    exit 1
fi
