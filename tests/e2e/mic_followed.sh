#!/usr/bin/env bash
# The recorder's microphone is unplugged mid-run while a second microphone is there and becomes
# the default: the microphone track goes on, on the second microphone, after a short gap, and
# standard error and the summary say where it went. With --no-follow the track ends instead.
source "$(dirname "$0")/e2e_lib.sh"
e2e_begin mic_followed
export MIC_FORMAT=float32le MIC_RATE=48000 MIC_CHANNELS=1

start_server_with_tones
# The second microphone hears the same tone as the first.
private_server_add_mic mic2 "$TONEGEN" "$MIC_HZ" || exit 1

SECONDS_RECORDED=$((RECORDING_SECONDS >= 16 ? 16 : RECORDING_SECONDS))
# run_switched NAME ARGS...: records with capture, unplugs the first microphone halfway through
# and makes the second the default.
run_switched() {
    local name="$1"
    shift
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
    wait "$CAPTURE_PID"
    STATUS=$?
    CAPTURE_PID=""
}

# tone_at_end FILE [silent]: the last 3 s of FILE hold the microphone's tone; with `silent`, they
# hold silence instead (a track that ended keeps the recording's length, filled with silence).
tone_at_end() {
    python3 - "$1" "$MIC_HZ" "${2:-tone}" <<'PY'
import array, math, sys
data = open(sys.argv[1], "rb").read()[68:]
samples = array.array("f", data[: len(data) // 4 * 4])
tail = samples[-3 * 16000:]
if len(tail) < 3 * 16000:
    sys.exit(f"  only {len(samples)} samples")
rms = math.sqrt(sum(x * x for x in tail) / len(tail))
crossings = sum(1 for a, b in zip(tail, tail[1:]) if (a < 0) != (b < 0))
hz = crossings / 2 / 3
print(f"  last 3 s: RMS {rms:.3f}, about {hz:.0f} Hz")
if sys.argv[3] == "silent":
    sys.exit(0 if rms < 0.001 else 1)
sys.exit(0 if rms > 0.3 and abs(hz - float(sys.argv[2])) < 20 else 1)
PY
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
check "followed: the tone goes on after the switch" tone_at_end "$OUT/followed-mic.wav"
check "followed: system file untouched" wavcheck "$OUT/followed-sys.wav" --freq "$SPEAKER_HZ" \
    --absent "$MIC_HZ" --seconds "$SECONDS_RECORDED" --tolerance 0.1 --no-gaps
check "followed: one line says where the microphone went" err_matches followed \
    '^\[capture\] microphone (reopened on mic2 after a stream error|follows the default input: mic2)$'
check "followed: --json lists the change" json_names_the_change

# Without following, the same unplugging ends the microphone's track: silence from there on.
private_server_stop
start_server_with_tones
private_server_add_mic mic2 "$TONEGEN" "$MIC_HZ" || exit 1
run_switched fixed --no-follow
check "--no-follow: microphone file valid, the recording's length" wavcheck "$OUT/fixed-mic.wav" \
    --freq "$MIC_HZ" --seconds "$SECONDS_RECORDED" --tolerance 0.1
check "--no-follow: the microphone track ends at the unplugging" tone_at_end "$OUT/fixed-mic.wav" \
    silent
no_change_reported() { ! grep -E 'microphone (reopened|follows)' "$WORK/fixed.err"; }
check "--no-follow: no change reported" no_change_reported
e2e_end
