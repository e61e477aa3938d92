#!/usr/bin/env bash
# `capture --channels 2`: a timed run gives one two-channel file, the microphone's tone on the
# left and the speaker's on the right, in both sample formats, with a summary that describes it;
# and the options it cannot go with are usage errors that create no file.
source "$(dirname "$0")/e2e_lib.sh"
e2e_begin channels

start_server_with_tones

# run_recorder NAME ARGS...: runs capture in $OUT; status in $STATUS.
run_recorder() {
    local name="$1"
    shift
    (cd "$OUT" && exec "$CAPTURE" "$@") >"$WORK/$name.out" 2>"$WORK/$name.err"
    STATUS=$?
}
exit_was() { [ "$STATUS" -eq "$1" ] || { echo "  status $STATUS"; cat "$WORK/$2.err"; false; }; }

# json_describes_the_file NAME FORMAT: the --json summary of run NAME matches its file.
json_describes_the_file() {
    python3 - "$WORK/$1.out" "$OUT/$1.wav" "$2" <<'PY'
import json, os, sys
doc = json.loads(open(sys.argv[1]).read())
f = doc["file"]
header, width = (68, 4) if sys.argv[3] == "f32" else (44, 2)
size = os.path.getsize(sys.argv[2])
assert f["channels"] == 2 and f["format"] == sys.argv[3] and f["complete"], f
assert f["frames"] == (size - header) // (2 * width), (f, size)
assert abs(f["seconds"] - 5) <= 0.1, f
tracks = {t["track"]: t for t in doc["tracks"]}
assert (tracks["mic"]["channel"], tracks["sys"]["channel"]) == ("left", "right"), tracks
for t in tracks.values():
    assert t["path"] == f["path"] and t["complete"] and t["samples"] <= f["frames"], t
PY
}

for format in f32 s16; do
    name="stereo-$format"
    start_reference
    run_recorder "$name" -d 5 --channels 2 --format "$format" -o "$name" -q --json
    stop_reference
    check "$format: exit 0" exit_was 0 "$name"
    check "$format: one file, no per-track files" \
        bash -c "[ -s '$OUT/$name.wav' ] && ! [ -e '$OUT/$name-mic.wav' ] && ! [ -e '$OUT/$name-sys.wav' ]"
    check "$format: a two-channel header that matches the file" \
        python3 "$(dirname "$0")/split_channels.py" "$OUT/$name.wav" "$format" \
        "$WORK/$name-left.wav" "$WORK/$name-right.wav"
    check "$format: left 5 s of the microphone's $MIC_HZ Hz" wavcheck "$WORK/$name-left.wav" \
        --freq "$MIC_HZ" --absent "$SPEAKER_HZ" --seconds 5 --tolerance 0.1 --min-rms 0.3
    check "$format: no holes of ours on the left" no_holes_of_ours "$WORK/$name-left.wav" \
        "$MIC_HZ" mic
    check "$format: right 5 s of the speaker's $SPEAKER_HZ Hz" wavcheck "$WORK/$name-right.wav" \
        --freq "$SPEAKER_HZ" --absent "$MIC_HZ" --seconds 5 --tolerance 0.1 --min-rms 0.3
    check "$format: no holes of ours on the right" no_holes_of_ours "$WORK/$name-right.wav" \
        "$SPEAKER_HZ" speaker.monitor
    check "$format: --json describes the one file and each track's channel" \
        json_describes_the_file "$name" "$format"
done

# Usage errors: exit 2 before anything starts, and no new file.
touch "$OUT/taken.wav"
while IFS='|' read -r name mentions args; do
    # shellcheck disable=SC2086
    run_recorder "$name" $args
    check "$name: exit 2" exit_was 2 "$name"
    check "$name: says \"$mentions\"" grep -qF -- "$mentions" "$WORK/$name.err"
    check "$name: no file created" bash -c "! compgen -G '$OUT/$name*' >/dev/null"
done <<'CASES'
mic_only|cannot be combined with --mic-only|-d 1 -o mic_only --channels 2 --mic-only
sys_only|cannot be combined with --sys-only|-d 1 -o sys_only --channels 2 --sys-only
three|--channels|-d 1 -o three --channels 3
CASES
run_recorder taken -d 1 -o taken --channels 2
check "existing PREFIX.wav: exit 2" exit_was 2 taken
check "existing PREFIX.wav: says so" grep -qF "taken.wav exists" "$WORK/taken.err"
check "existing PREFIX.wav: left as it was" test ! -s "$OUT/taken.wav"

e2e_end
