#!/usr/bin/env bash
# The `capture` recorder keeps both tracks on one timeline: a timed run gives two files of exactly
# the asked length with the gaps, if any, listed in --json; a run stopped by SIGINT two files as
# long as the recording lasted on the wall clock (within 20 ms).
source "$(dirname "$0")/e2e_lib.sh"
e2e_begin timeline

start_server_with_tones

# Samples a 32-bit float WAV file holds (16 kHz).
samples_of() { echo $(( ($(stat -c %s "$1") - $(wav_header_bytes "$1")) / 4 )); }

# --- Timed: exactly 3 s in each file, and the summary lists every gap with its cause.
(cd "$OUT" && exec "$CAPTURE" -d 3 -o timed --json -q) >"$WORK/timed.out" 2>"$WORK/timed.err"
check "timed: exit 0" test $? -eq 0
for track in mic sys; do
    check "timed: $track file holds exactly 48000 samples" \
        test "$(samples_of "$OUT/timed-$track.wav")" -eq 48000
done
gaps_are_listed() {
    python3 - "$WORK/timed.out" <<'PY'
import json, sys
doc = json.loads(open(sys.argv[1]).read())
causes = {"late_start", "device_gone", "server_restart", "ring_full", "stalled"}
for t in doc["tracks"]:
    assert t["unlisted_gaps"] == 0, t
    for g in t["gaps"]:
        assert g["cause"] in causes, g
        assert g["samples"] > 0 and g["start_sample"] + g["samples"] <= t["samples"], g
        print("  gap:", t["track"], g)
PY
}
check "timed: --json lists the gaps" gaps_are_listed

# --- Stopped by SIGINT: each line of standard error is stamped as it arrives (by the shell's own
# clock: no process started in between), so the recording's wall-clock length is from its start
# line to the signal.
(cd "$OUT" && exec "$CAPTURE" -o interrupted -q) 2> >(while IFS= read -r line; do
    printf '%s %s\n' "$EPOCHREALTIME" "$line"
done >"$WORK/interrupted.err") &
CAPTURE_PID=$!
start_stamp() { awk '/\[capture\] Recording/ { print $1; exit }' "$WORK/interrupted.err"; }
for _ in $(seq 1 200); do [ -n "$(start_stamp)" ] && break; sleep 0.01; done
sleep 3
stopped=$EPOCHREALTIME
kill -INT "$CAPTURE_PID"
wait_capture
sleep 0.2  # the stamping loop's last lines
check "interrupted: exit 0" status_is 0
started=$(start_stamp)
check "interrupted: the start line was seen" test -n "$started"
wall=$(awk -v a="${started:-0}" -v b="$stopped" 'BEGIN { printf "%.4f", b - a }')
within_20ms() {
    local file="$1" seconds
    seconds=$(awk -v n="$(samples_of "$file")" 'BEGIN { printf "%.4f", n / 16000 }')
    echo "  $(basename "$file"): $seconds s, the recording $wall s"
    awk -v a="$seconds" -v b="$wall" 'BEGIN { d = a - b; exit !(d <= 0.02 && d >= -0.02) }'
}
for track in mic sys; do
    check "interrupted: $track file as long as the recording within 20 ms" \
        within_20ms "$OUT/interrupted-$track.wav"
done
check "interrupted: both files the same length" \
    test "$(samples_of "$OUT/interrupted-mic.wav")" -eq "$(samples_of "$OUT/interrupted-sys.wav")"

e2e_end
