#!/usr/bin/env bash
# The `capture` recorder against one private server: timed and interrupted runs, JSON summary,
# device listing and choice, 16-bit output, usage errors, the status line on a terminal and the
# silence warning. Short recordings, so the scenario takes about a minute.
source "$(dirname "$0")/e2e_lib.sh"
e2e_begin recorder

start_server_with_tones

# run_recorder NAME ARGS...: runs capture in $OUT; status in $STATUS, stderr in $WORK/NAME.err,
# stdout in $WORK/NAME.out.
run_recorder() {
    local name="$1"
    shift
    (cd "$OUT" && exec "$CAPTURE" "$@") >"$WORK/$name.out" 2>"$WORK/$name.err"
    STATUS=$?
}

stderr_has() { grep -qF -- "$2" "$WORK/$1.err" || { echo "  $1.err:"; cat "$WORK/$1.err"; false; }; }
stdout_has() { grep -qF -- "$2" "$WORK/$1.out" || { echo "  $1.out:"; cat "$WORK/$1.out"; false; }; }
exit_was() { [ "$STATUS" -eq "$1" ] || { echo "  status $STATUS"; false; }; }

# Files of the right length (±0.1 s) with each track's own tone, and no holes but those the
# references (recorded alongside from MIC_DEVICE and SYS_DEVICE) have too.
check_tracks() {
    local prefix="$1" seconds="$2" mic_hz="$3" sys_hz="$4" mic_device="$5" sys_device="$6"
    check "$prefix: microphone $seconds s of $mic_hz Hz" wavcheck "$OUT/$prefix-mic.wav" \
        --freq "$mic_hz" --absent "$sys_hz" --seconds "$seconds" --tolerance 0.1 --min-rms 0.3
    check "$prefix: no holes of ours in the microphone file" no_holes_of_ours \
        "$OUT/$prefix-mic.wav" "$mic_hz" "$mic_device"
    check "$prefix: system $seconds s of $sys_hz Hz" wavcheck "$OUT/$prefix-sys.wav" \
        --freq "$sys_hz" --absent "$mic_hz" --seconds "$seconds" --tolerance 0.1 --min-rms 0.3
    check "$prefix: no holes of ours in the system file" no_holes_of_ours \
        "$OUT/$prefix-sys.wav" "$sys_hz" "$sys_device"
}

# --- A timed run with the JSON summary.
start_reference
run_recorder timed -d 3 -o timed --json -q
stop_reference
check "timed: exit 0" exit_was 0
check_tracks timed 3 "$MIC_HZ" "$SPEAKER_HZ" mic speaker.monitor
json_matches_files() {
    python3 - "$WORK/timed.out" "$OUT" <<'PY'
import datetime, json, os, sys
doc = json.loads(open(sys.argv[1]).read())
assert doc["end_reason"] == "duration", doc
assert doc["version"], doc
# UTC to the millisecond, the end after the start by about the length asked for.
def when(text):
    assert text.endswith("Z") and len(text) == len("2026-01-31T12:00:05.250Z"), text
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ")
took = (when(doc["ended"]) - when(doc["started"])).total_seconds()
assert doc["requested_seconds"] == 3, doc
assert 3 <= took < 6, (took, doc)
tracks = {t["track"]: t for t in doc["tracks"]}
assert set(tracks) == {"mic", "sys"}, tracks
for name, device in (("mic", "mic"), ("sys", "speaker")):
    t = tracks[name]
    assert os.path.isabs(t["path"]), t
    assert os.path.samefile(t["path"], os.path.join(sys.argv[2], "timed-%s.wav" % name)), t
    raw = open(t["path"], "rb").read()
    header = raw.index(b"data", 12) + 8
    assert t["samples"] == (len(raw) - header) // 4, (t, len(raw))
    assert abs(t["seconds"] - t["samples"] / 16000) < 1e-9, t
    assert (t["rate"], t["format"], t["device"], t["complete"]) == (16000, "f32", device, True), t
    assert t["dropped_samples"] == 0 and t["warnings"] == [], t
PY
}
check "timed: --json parses and matches the files" json_matches_files

# --- Stopped by SIGINT about 3 s after the start line: a clean end with status 0 and files that
# hold the time between the two, less at most 0.1 s; more by what the start line's polling and
# the last fragment add, which a busy machine stretches (1 s at most, as for a slow start).
start_reference
(cd "$OUT" && exec env --default-signal=INT "$CAPTURE" -o interrupted -q) \
    2>"$WORK/interrupted.err" &
CAPTURE_PID=$!
started_line() { grep -qF "[capture] Recording" "$WORK/interrupted.err"; }
for _ in $(seq 1 500); do started_line && break; sleep 0.02; done
started=$(now)
sleep 3
signalled=$(now)
kill -INT "$CAPTURE_PID"
wait_capture
stop_reference
recorded=$(seconds_between "$started" "$signalled")
check "interrupted: exit 0" status_is 0
for track in mic sys; do
    check "interrupted: valid $track file of the $recorded s recorded" \
        wavcheck "$OUT/interrupted-$track.wav" \
        --min-seconds "$(awk -v s="$recorded" 'BEGIN { print s - 0.1 }')" \
        --max-seconds "$(awk -v s="$recorded" 'BEGIN { print s + 1 }')"
done
check "interrupted: no holes of ours in the microphone file" no_holes_of_ours \
    "$OUT/interrupted-mic.wav" "$MIC_HZ" mic
check "interrupted: no holes of ours in the system file" no_holes_of_ours \
    "$OUT/interrupted-sys.wav" "$SPEAKER_HZ" speaker.monitor

# --- Devices: the listing marks the defaults; a non-default microphone and output record. The
# second microphone hears the speaker; the second output plays the microphone's tone: PulseAudio's
# mic_sink does, PipeWire's microphone is a pipe, so there a null sink is added and fed.
pactl load-module module-remap-source source_name=mic2 master=speaker.monitor \
    source_properties=device.description=Second >/dev/null
second_output=mic_sink
if [ "$CAPTURE_SERVER" = pipewire ]; then
    second_output=second
    pactl load-module module-null-sink sink_name=second format=float32le rate=48000 channels=2 \
        >/dev/null
    "$TONEGEN" "$MIC_HZ" 48000 2 f32 0.5 |
        pacat --playback --device=second --raw --format=float32le --rate=48000 --channels=2 \
            --latency-msec=1000 --client-name=tone >/dev/null 2>&1 &
    PRIVATE_PIPEWIRE_PLAYERS+=($!)  # stopped with the server
    sleep 1
fi
run_recorder list_json --list-devices --json
devices_json_parses() {
    python3 - "$WORK/list_json.out" "$second_output" <<'PY'
import json, sys
text = open(sys.argv[1]).read()
doc = json.loads(text)  # one object, nothing else on standard output
assert text.count("\n") == 1, text
mics = {d["name"]: d for d in doc["microphones"]}
outs = {d["name"]: d for d in doc["outputs"]}
assert mics["mic"]["default"] is True and mics["mic2"]["default"] is False, mics
assert outs["speaker"]["default"] is True and sys.argv[2] in outs, outs
assert not any(n.endswith(".monitor") for n in mics), mics
for d in list(mics.values()) + list(outs.values()):
    assert d["rate"] > 0 and d["channels"] > 0 and isinstance(d["description"], str), d
assert doc["outputs_choosable"] is True and doc["backend"], doc
PY
}
check "list --json: one object naming the devices" devices_json_parses
run_recorder list --list-devices
check "list: exit 0" exit_was 0
check "list: default microphone" stdout_has list "* mic"
check "list: second microphone" stdout_has list "  mic2"
check "list: default output" stdout_has list "* speaker"
check "list: second output" stdout_has list "  $second_output"
check "list: no monitor among the microphones" bash -c "! grep -q 'speaker.monitor' '$WORK/list.out'"
# The backend in use: taken at run time (PipeWire's own where its daemon is in reach, as in the
# native set), forced by --backend or CAPTURE_BACKEND; PipeWire asked for where its daemon is out
# of reach falls back to PulseAudio.
check "list: the backend chosen at run time" stdout_has list "Backend: $BACKEND"
while read -r name variable expected args; do
    # shellcheck disable=SC2086
    if [ "$variable" = - ]; then run_recorder "$name" $args; else
        CAPTURE_BACKEND="$variable" run_recorder "$name" $args
    fi
    check "$name: Backend: $expected" stdout_has "$name" "Backend: $expected"
done <<TABLE
backend_pulse - pulse --list-devices --backend pulse
backend_pulse_env pulse pulse --list-devices
backend_pipewire - $BACKEND --list-devices --backend pipewire
TABLE
# A PipeWire daemon beside PulseAudio that serves video only (as on Ubuntu 22.04) answers but has
# no audio nodes: the recorder stays on PulseAudio.
if [ "$CAPTURE_SERVER" = pulse ] && command -v pipewire >/dev/null; then
    private_short_path "$WORK/video-pipewire" || exit 1
    video_runtime="$PRIVATE_SHORT_PATH/runtime"
    mkdir -p "$video_runtime" && chmod 700 "$video_runtime"
    XDG_RUNTIME_DIR="$video_runtime" pipewire >"$WORK/video-pipewire.log" 2>&1 &
    video_pipewire=$!
    for _ in $(seq 1 100); do
        [ -S "$video_runtime/pipewire-0" ] && break
        sleep 0.05
    done
    PIPEWIRE_REMOTE="$video_runtime/pipewire-0" run_recorder video_pipewire --list-devices
    kill "$video_pipewire" && wait "$video_pipewire"
    check "PipeWire without audio beside PulseAudio: Backend: pulse" \
        stdout_has video_pipewire "Backend: pulse"
    check "PipeWire without audio beside PulseAudio: its devices" stdout_has video_pipewire "* mic"
fi
start_reference mic2 "$second_output.monitor"
run_recorder chosen -d 2 -o chosen --mic mic2 --sys "$second_output" -q
stop_reference
check "chosen: exit 0" exit_was 0
check_tracks chosen 2 "$SPEAKER_HZ" "$MIC_HZ" mic2 "$second_output.monitor"
# The same microphone chosen by the description the listing shows beside its name.
check "list: the second microphone's description" stdout_has list "Second"
run_recorder described -d 2 -o described --mic Second --mic-only -q
check "described: exit 0" exit_was 0
check "described: the second microphone, which hears the speaker" wavcheck \
    "$OUT/described-mic.wav" --freq "$SPEAKER_HZ" --seconds 2 --tolerance 0.1 --min-rms 0.3

# --- 16-bit output read by Python's wave module, with the microphone's tone.
run_recorder s16 -d 2 -o s16 --mic-only --format s16 -q
check "s16: exit 0" exit_was 0
check "s16: only the microphone file" test ! -e "$OUT/s16-sys.wav"
wave_reads_tone() {
    python3 - "$OUT/s16-mic.wav" "$MIC_HZ" <<'PY'
import struct, sys, wave
with wave.open(sys.argv[1]) as w:
    assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (1, 2, 16000), w.getparams()
    n = w.getnframes()
    assert abs(n / 16000 - 2) <= 0.1, n
    data = struct.unpack("<%dh" % n, w.readframes(n))
tail = data[4000:]
crossings = sum(1 for a, b in zip(tail, tail[1:]) if a < 0 <= b)
hz = crossings / (len(tail) / 16000)
peak = max(abs(x) for x in tail)
assert abs(hz - float(sys.argv[2])) < 10, hz
assert 10000 < peak < 32767, peak
PY
}
check "s16: wave reads 16 kHz mono 16-bit with the 1000 Hz tone" wave_reads_tone

# --- Usage errors: status 2, a message naming the problem, no file created. Output paths are
# looked at before any device is opened.
touch "$OUT/taken-mic.wav" "$OUT/plainfile"
mkdir "$OUT/afolder-mic.wav"
while IFS='|' read -r name message args; do
    before=$(ls "$OUT" | sort)
    # shellcheck disable=SC2086
    run_recorder "$name" $args
    check "$name: exit 2" exit_was 2
    check "$name: says $message" stderr_has "$name" "$message"
    check "$name: no file created" test "$before" = "$(ls "$OUT" | sort)"
done <<'CASES'
existing|taken-mic.wav exists|-d 1 -o taken
unknown_option|--loud|--loud
unknown_device|known: mic, mic2|-d 1 -o nodev --mic nosuch
unknown_output|known: speaker|-d 1 -o nodev --sys nosuch
bad_duration|invalid duration "1m30"|-d 1m30 -o baddur
no_folder|cannot create nosuch/x-mic.wav: the folder nosuch does not exist|-d 1 -o nosuch/x
not_a_folder|cannot create plainfile/x-mic.wav: plainfile is not a folder|-d 1 -o plainfile/x
is_a_folder|afolder-mic.wav is a folder, not a file|-d 1 -o afolder
no_output_dir|--output-dir: the folder nosuch does not exist|-d 1 -O nosuch
bad_rate|the nearest supported: 44100 and 44800|-d 1 -o badrate --rate 44101
CASES
mkdir "$OUT/into"
run_recorder into -d 1 -O into -o call.wav --mic-only -q
check "into: exit 0" exit_was 0
check "into: the file in the folder -O names" wavcheck "$OUT/into/call-mic.wav" --seconds 1 \
    --tolerance 0.1
mkdir "$OUT/readonly"
if mount_tmpfs "$OUT/readonly" "size=16k,ro"; then
    run_recorder readonly -d 1 -o readonly/x
    check "readonly: exit 2" exit_was 2
    check "readonly: says so" stderr_has readonly \
        "cannot create readonly/x-mic.wav: the folder readonly is on a read-only file system"
    check "readonly: no file" test -z "$(ls "$OUT/readonly")"
else
    echo "note: no read-only filesystem can be mounted here; that case is left out"
fi
check "existing: --force overwrites" bash -c \
    "cd '$OUT' && '$CAPTURE' -d 1 -o taken -f -q 2>/dev/null && [ -s taken-mic.wav ]"

# --- On a terminal: the status line shows both tracks' levels.
TERM=dumb script -qefc "cd '$OUT' && '$CAPTURE' -d 2 -o tty" "$WORK/tty.typescript" \
    >/dev/null 2>&1
STATUS=$?
check "tty: exit 0" exit_was 0
status_line_shown() {
    grep -qaE 'mic \[#+\.*\] -[0-9.]+ dBFS  sys \[#+\.*\] -[0-9.]+ dBFS  dropped 0' \
        "$WORK/tty.typescript" || { cat -v "$WORK/tty.typescript"; false; }
}
check "tty: status line with both levels" status_line_shown

# --- A pseudo-terminal started narrow, then widened and narrowed mid-run (each resize sends
# SIGWINCH): every status line fits the width it was drawn at, and from 40 columns on shows both
# tracks.
check "pty: status lines fit a terminal resized mid-run" python3 \
    "$(dirname "$0")/status_in_pty.py" "$CAPTURE" "$OUT" 4 40:0 120:1 30:2 80:3 -- -o resized

# --- A muted microphone: the silence warning after 10 s; --progress off a terminal prints its
# plain line at 10 s.
pactl set-source-mute mic 1
run_recorder muted -d 11 -o muted --mic-only -q --progress
pactl set-source-mute mic 0
check "muted: exit 0" exit_was 0
check "muted: silence warning" stderr_has muted \
    "[capture] warning: the microphone delivers only silence: muted, or no permission to record?"
progress_line_at_10s() {
    grep -qE '^\[capture\] 00:00:10 mic -inf dBFS \(peak -inf\) dropped 0 warnings [01]' \
        "$WORK/muted.err" || { cat "$WORK/muted.err"; false; }
}
check "muted: one progress line at 10 s" progress_line_at_10s
check "muted: no escape sequence off a terminal" bash -c "! grep -q $'\x1b' '$WORK/muted.err'"

# --- A start that fails, with --json: the error and the exit status as one JSON object.
failed_json() {
    python3 - "$WORK/$1.out" "$2" "$3" <<'PY'
import json, sys
doc = json.loads(open(sys.argv[1]).read())
assert doc["exit_status"] == int(sys.argv[2]) and sys.argv[3] in doc["error"], doc
assert doc["started"].endswith("Z") and doc["requested_seconds"] == 1, doc
PY
}
run_recorder nofolder_json -d 1 -o nosuch/x --json -q
check "nofolder --json: exit 2" exit_was 2
check "nofolder --json: the JSON says why" failed_json nofolder_json 2 "nosuch does not exist"
# No server of either kind (the native set's PipeWire out of reach too).
PIPEWIRE_REMOTE=capture-e2e-no-pipewire-daemon PULSE_SERVER="unix:$WORK/nowhere/native" \
    run_recorder noserver_json -d 1 -o noserver --json -q
check "noserver --json: exit 101" exit_was 101
check "noserver --json: the JSON says why" failed_json noserver_json 101 \
    "is a sound server (PulseAudio or PipeWire) running?"
check "noserver: the line says what to look at" stderr_has noserver_json \
    "[capture] cannot start recording: PulseAudio connect failed: Connection refused; is a sound server (PulseAudio or PipeWire) running?"

e2e_end
