#!/usr/bin/env bash
# The recorder's microphone is unplugged mid-run while a second microphone is there and becomes
# the default: the microphone track goes on, on the second microphone, after a short gap, and
# standard error and the summary say where it went. With --no-follow the track ends instead, and
# so does the system track when its output goes away.
source "$(dirname "$0")/e2e_lib.sh"
e2e_begin mic_followed
export MIC_FORMAT=float32le MIC_RATE=48000 MIC_CHANNELS=1

start_server_with_tones
# The second microphone hears the same tone as the first.
private_server_add_mic mic2 "$TONEGEN" "$MIC_HZ" || exit 1

SECONDS_RECORDED=$((RECORDING_SECONDS >= 16 ? 16 : RECORDING_SECONDS))
# run_switched NAME ARGS...: records with capture, unplugs the first microphone halfway through
# and makes the second the default; with UNPLUG_SPEAKER=1 the speaker goes away too.
run_switched() {
    local name="$1"
    shift
    start_reference speaker.monitor
    (cd "$OUT" && exec "$CAPTURE" -d "$SECONDS_RECORDED" -o "$name" -q --json "$@") \
        >"$WORK/$name.out" 2>"$WORK/$name.err" &
    CAPTURE_PID=$!
    local _
    for _ in $(seq 1 200); do
        grep -qF "[capture] Recording" "$WORK/$name.err" && break
        sleep 0.1
    done
    sleep $((SECONDS_RECORDED / 2))
    check "$name: first microphone unplugged" pactl unload-module "$(private_server_mic_module)"
    check "$name: second microphone made the default" pactl set-default-source mic2
    if [ "${UNPLUG_SPEAKER:-0}" = 1 ]; then
        check "$name: speaker unplugged" pactl unload-module "$(speaker_module)"
    fi
    wait "$CAPTURE_PID"
    STATUS=$?
    CAPTURE_PID=""
    stop_reference
}

speaker_module() {
    pactl list short modules | awk -F '\t' '$3 ~ /(^| )sink_name=speaker( |$)/ { print $1 }'
}

json_names_the_change() {
    python3 - "$WORK/followed.out" <<'PY'
import json, sys
doc = json.loads(open(sys.argv[1]).read())
mic = next(t for t in doc["tracks"] if t["track"] == "mic")
assert mic["device"] == "mic", mic
changes = mic["device_changes"]
assert len(changes) == 1 and changes[0]["device"] == "mic2", changes
assert 0 < changes[0]["at"] < 60, changes
PY
}

exit_was() { [ "$STATUS" -eq "$1" ] || { echo "  status $STATUS"; false; }; }
err_matches() { grep -qE -- "$2" "$WORK/$1.err" || { echo "  $1.err:"; cat "$WORK/$1.err"; false; }; }

run_switched followed
check "followed: exit 0" exit_was 0
check "followed: microphone file valid, 1000 Hz only" wavcheck "$OUT/followed-mic.wav" \
    --freq "$MIC_HZ" --absent "$SPEAKER_HZ" --min-seconds "$((SECONDS_RECORDED - 1))" \
    --max-seconds "$((SECONDS_RECORDED + 1))" --min-rms 0.3
check "followed: the tone goes on after the switch" tone_in_last_seconds \
    "$OUT/followed-mic.wav" "$MIC_HZ" 3
check "followed: system file untouched" wavcheck "$OUT/followed-sys.wav" --freq "$SPEAKER_HZ" \
    --absent "$MIC_HZ" --seconds "$SECONDS_RECORDED" --tolerance 0.1
check "followed: no holes of ours in the system file" no_holes_of_ours "$OUT/followed-sys.wav" \
    "$SPEAKER_HZ" speaker.monitor
check "followed: one line says where the microphone went" err_matches followed \
    '^\[capture\] microphone (reopened on mic2 after a stream error|follows the default input: mic2) \(mic: mic2\)$'
check "followed: --json lists the change" json_names_the_change

# Without following, the same unplugging ends the microphone's track: silence from there on.
private_server_stop
start_server_with_tones
private_server_add_mic mic2 "$TONEGEN" "$MIC_HZ" || exit 1
UNPLUG_SPEAKER=1 run_switched fixed --no-follow
check "--no-follow: microphone file valid, the recording's length" wavcheck "$OUT/fixed-mic.wav" \
    --freq "$MIC_HZ" --seconds "$SECONDS_RECORDED" --tolerance 0.1
check "--no-follow: the microphone track ends at the unplugging" tone_in_last_seconds \
    "$OUT/fixed-mic.wav" "$MIC_HZ" 3 silent
no_change_reported() { ! grep -E 'microphone (reopened|follows)' "$WORK/fixed.err"; }
check "--no-follow: no change reported" no_change_reported
# tail_gap_is_the_devices TRACK: the track's last gap runs to its end and is the device's.
tail_gap_is_the_devices() {
    python3 - "$WORK/fixed.out" "$1" <<'PY'
import json, sys
doc = json.loads(open(sys.argv[1]).read())
track = next(t for t in doc["tracks"] if t["track"] == sys.argv[2])
last = track["gaps"][-1]
assert last["cause"] == "device_gone", track["gaps"]
assert abs(last["start"] + last["seconds"] - track["seconds"]) < 0.001, (last, track["seconds"])
PY
}
check "--no-follow: the microphone's silence to the end is listed as the device's" \
    tail_gap_is_the_devices mic
check "--no-follow: system file valid, the recording's length" wavcheck "$OUT/fixed-sys.wav" \
    --freq "$SPEAKER_HZ" --seconds "$SECONDS_RECORDED" --tolerance 0.1
check "--no-follow: the system track ends at the unplugging" tone_in_last_seconds \
    "$OUT/fixed-sys.wav" "$SPEAKER_HZ" 3 silent
check "--no-follow: the system track's silence to the end is listed as the output's" \
    tail_gap_is_the_devices sys
e2e_end
