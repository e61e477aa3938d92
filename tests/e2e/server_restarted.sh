#!/usr/bin/env bash
# The sound server is killed mid-run and started again: the recorder reconnects both tracks
# within 2 s of the server being back, exits 0, and both files hold their tones at the end;
# standard error and the summary say what happened.
source "$(dirname "$0")/e2e_lib.sh"
e2e_begin server_restarted
export MIC_FORMAT=float32le MIC_RATE=48000 MIC_CHANNELS=1

start_server_with_tones
SECONDS_RECORDED=$((RECORDING_SECONDS >= 16 ? 16 : RECORDING_SECONDS))
(cd "$OUT" && exec "$CAPTURE" -d "$SECONDS_RECORDED" -o restarted -q --json) \
    >"$WORK/restarted.out" 2>"$WORK/restarted.err" &
CAPTURE_PID=$!
for _ in $(seq 1 200); do
    grep -qF "[capture] Recording" "$WORK/restarted.err" && break
    sleep 0.1
done
STARTED=$(now)
sleep 4
private_server_kill
private_server_stop
sleep 1
private_server_start "$WORK/server" || exit 1
private_server_play "$TONEGEN" "$SPEAKER_HZ" "$MIC_HZ" || exit 1
BACK=$(seconds_between "$STARTED" "$(now)")
wait "$CAPTURE_PID"
STATUS=$?
CAPTURE_PID=""

# Each track ends up on its device again no later than 2 s after the server was back with its
# devices ($BACK s after the start; the start line comes just after the recording's start). A
# PipeWire server comes back with a placeholder sink first: the track goes there, then follows
# the default to the speaker.
json_reconnected_in_time() {
    python3 - "$WORK/restarted.out" "$BACK" <<'PY'
import json, sys
doc = json.loads(open(sys.argv[1]).read())
back = float(sys.argv[2])
for track in doc["tracks"]:
    changes = track["device_changes"]
    assert changes, track
    assert changes[0]["reason"] in ("server restarted", "reconnected"), changes
    last = changes[-1]
    print(f"  {track['track']}: on {last['device']} at {last['at']:.2f} s, server back at {back:.2f} s")
    assert last["device"] == {"mic": "mic", "sys": "speaker"}[track["track"]], changes
    assert last["at"] - back < 2.0, changes
PY
}

exit_was() { [ "$STATUS" -eq "$1" ] || { echo "  status $STATUS"; false; }; }
err_has() { grep -qxE -- "$1" "$WORK/restarted.err" || { echo "  missing: $1"; false; }; }

# The files lack the outage (about 2 s: the server down for 1 s, its start, the tones' start)
# where the recording's end cannot make up for it.
MIN_SECONDS=$((SECONDS_RECORDED - 5))
check "exit 0" exit_was 0
check "microphone file valid, 1000 Hz" wavcheck "$OUT/restarted-mic.wav" --freq "$MIC_HZ" \
    --absent "$SPEAKER_HZ" --min-seconds "$MIN_SECONDS" --max-seconds "$((SECONDS_RECORDED + 1))"
check "system file valid, 440 Hz" wavcheck "$OUT/restarted-sys.wav" --freq "$SPEAKER_HZ" \
    --absent "$MIC_HZ" --min-seconds "$MIN_SECONDS" --max-seconds "$((SECONDS_RECORDED + 1))"
check "microphone: the tone after the restart" tone_in_last_seconds "$OUT/restarted-mic.wav" "$MIC_HZ" 3
check "system: the tone after the restart" tone_in_last_seconds "$OUT/restarted-sys.wav" "$SPEAKER_HZ" 3
check "standard error: the microphone reopened" \
    err_has '\[capture\] microphone reopened on .* after a stream error \(mic: .*\)'
check "standard error: system audio reconnected" \
    err_has '\[capture\] system audio reconnected to .* after the sound server restarted \(sys: .*\)'
check "--json: both tracks back within 2 s of the server" json_reconnected_in_time
if [ "$E2E_FAILURES" -ne 0 ]; then cat "$WORK/restarted.err"; fi
e2e_end
