#!/usr/bin/env bash
# The recorder's file types against one private server: each type (WAV, FLAC, Opus) with one
# file per track and with two channels holds each device's tone for the asked length, read back
# with ffmpeg and checked by the type's own tool (flac -t, opusdec); a SIGKILL mid-run leaves a
# file that decodes to within a second of the kill; `-o -` streams WAV that ffmpeg and sox read
# from a pipe, and a reader that closes early ends the run with status 0. Short recordings.
source "$(dirname "$0")/e2e_lib.sh"
e2e_begin formats

for tool in ffmpeg flac opusdec; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
done
start_server_with_tones
TONE_OF="$(dirname "$0")/tone_of.py"

run_recorder() {
    local name="$1"
    shift
    (cd "$OUT" && exec "$CAPTURE" "$@") >"$WORK/$name.out" 2>"$WORK/$name.err"
    STATUS=$?
}
exit_was() { [ "$STATUS" -eq "$1" ] || { echo "  status $STATUS"; cat "$WORK/$2.err"; false; }; }
# decode FILE RAW CHANNELS: FILE as 16 kHz float samples, by ffmpeg.
decode() {
    ffmpeg -v error -nostdin -y -i "$1" -f f32le -ac "$3" -ar 16000 "$2" 2>"$2.err" ||
        { cat "$2.err"; false; }
}
# own_tool_reads FILE: the type's own decoder takes the whole file without an error.
own_tool_reads() {
    case "$1" in
        *.flac) flac -t -s "$1" ;;
        *.opus) opusdec --quiet "$1" "$1.dec.wav" ;;
        *.wav) sox "$1" -n 2>/dev/null ;;
    esac
}

# --- Each type with a file per track and with two channels: 3 s of the right tone in each.
while read -r type channels; do
    name="$type-$channels"
    if [ "$channels" = 2 ]; then
        run_recorder "$name" -d 3 -o "$name" --type "$type" --channels 2 -q
        files=("$OUT/$name.$type")
    else
        run_recorder "$name" -d 3 -o "$name.$type" -q
        files=("$OUT/$name-mic.$type" "$OUT/$name-sys.$type")
    fi
    check "$name: exit 0" exit_was 0 "$name"
    for file in "${files[@]}"; do
        check "$name: $(basename "$file") read by its own tool" own_tool_reads "$file"
        check "$name: $(basename "$file") decoded by ffmpeg" decode "$file" "$file.raw" "$channels"
    done
    if [ "$channels" = 2 ]; then
        check "$name: left the microphone's tone, 3 s" python3 "$TONE_OF" "$OUT/$name.$type.raw" \
            2 "$MIC_HZ" "$SPEAKER_HZ" 2.9 3.1 0
        check "$name: right the speaker's tone, 3 s" python3 "$TONE_OF" "$OUT/$name.$type.raw" \
            2 "$SPEAKER_HZ" "$MIC_HZ" 2.9 3.1 1
    else
        check "$name: the microphone's tone, 3 s" python3 "$TONE_OF" "$OUT/$name-mic.$type.raw" \
            1 "$MIC_HZ" "$SPEAKER_HZ" 2.9 3.1
        check "$name: the speaker's tone, 3 s" python3 "$TONE_OF" "$OUT/$name-sys.$type.raw" \
            1 "$SPEAKER_HZ" "$MIC_HZ" 2.9 3.1
    fi
done <<'CASES'
wav 1
wav 2
flac 1
flac 2
opus 1
opus 2
CASES

# --- SIGKILL mid-run: the file decodes to within a second of the kill.
for type in flac opus; do
    name="killed-$type"
    (cd "$OUT" && exec "$CAPTURE" -o "$name.$type" --mic-only -q) 2>"$WORK/$name.err" &
    CAPTURE_PID=$!
    for _ in $(seq 1 200); do grep -qF "[capture] Recording" "$WORK/$name.err" && break; sleep 0.05; done
    started=$(now)
    sleep 3
    kill -KILL "$CAPTURE_PID"
    killed=$(now)
    wait "$CAPTURE_PID" 2>/dev/null
    CAPTURE_PID=""
    file="$OUT/$name-mic.$type"
    lasted=$(seconds_between "$started" "$killed")
    check "$type killed: ffmpeg decodes it" decode "$file" "$file.raw" 1
    check "$type killed: within a second of the kill ($lasted s)" python3 "$TONE_OF" \
        "$file.raw" 1 "$MIC_HZ" "$SPEAKER_HZ" "$(awk -v s="$lasted" 'BEGIN { print s - 1 }')" \
        "$(awk -v s="$lasted" 'BEGIN { print s + 1 }')"
done
check "flac killed: flac -t takes it" flac -t -s "$OUT/killed-flac-mic.flac"

# --- -o -: ffmpeg and sox read the stream from the pipe.
streamed_to() {
    local name="$1"
    shift
    (cd "$OUT" && "$CAPTURE" -o - --mic-only -d 2 -q 2>"$WORK/$name.err" | "$@")
}
check "stdout: ffmpeg reads the WAV stream" streamed_to ffmpeg_pipe \
    ffmpeg -v error -nostdin -y -i - -f f32le -ac 1 -ar 16000 "$WORK/ffmpeg_pipe.raw"
check "stdout: ffmpeg's copy holds 2 s of the microphone's tone" python3 "$TONE_OF" \
    "$WORK/ffmpeg_pipe.raw" 1 "$MIC_HZ" "$SPEAKER_HZ" 1.9 2.1
check "stdout: sox reads the WAV stream" streamed_to sox_pipe \
    sox -V1 -t wav - -t f32 "$WORK/sox_pipe.raw"
check "stdout: sox's copy holds 2 s of the microphone's tone" python3 "$TONE_OF" \
    "$WORK/sox_pipe.raw" 1 "$MIC_HZ" "$SPEAKER_HZ" 1.9 2.1
check "stdout: --raw s16 is 2 s of bare samples" bash -c \
    "cd '$OUT' && '$CAPTURE' -o - --mic-only --raw --format s16 -d 2 -q 2>/dev/null | wc -c | grep -qx 64000"

# --- The reader closes early: the recording ends at once with status 0 and its summary.
reader_closes() {
    (cd "$OUT" && timeout 20 "$CAPTURE" -o - --mic-only -q 2>"$WORK/early.err" | head -c 40000 >/dev/null
     echo "${PIPESTATUS[0]}" >"$WORK/early.status")
    [ "$(cat "$WORK/early.status")" = 0 ] || { echo "  status $(cat "$WORK/early.status")"; cat "$WORK/early.err"; false; }
}
check "stdout: a reader closing early ends the run with status 0" reader_closes
check "stdout: says so, and the summary follows" bash -c \
    "grep -qF 'the reader closed standard output' '$WORK/early.err' && grep -qF '[capture] mic:' '$WORK/early.err'"
check "no file written for a stream" bash -c "! compgen -G '$OUT/capture-*' >/dev/null"

e2e_end
