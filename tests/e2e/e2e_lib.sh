# Shared by the end-to-end scenarios: each runs the real capture_test against its own private
# sound server (PulseAudio or PipeWire, as CAPTURE_SERVER says) and checks what it leaves behind.
# shellcheck shell=bash
#
# Environment (set by CTest): CAPTURE_TEST, WAVCHECK, TONEGEN, CAPTURE_SCRIPTS, E2E_WORK,
# RECORDING_SECONDS (how long capture_test records), CAPTURE_SERVER.

set -uo pipefail
# shellcheck source=../../scripts/private_server.sh
source "$CAPTURE_SCRIPTS/private_server.sh" || exit 1

# Which backend the programs use (CAPTURE_E2E_BACKEND, set per set by CTest) follows from what
# they can reach, as the run-time choice makes it: "pulse" (the default) keeps PipeWire's own
# daemon out of their reach, so that on PipeWire they go through pipewire-pulse; "pipewire"
# leaves it reachable, and both programs take the native backend by themselves.
# PIPEWIRE_REMOTE names a socket that never exists; the private PipeWire's start unsets it for
# its own daemons, so it is set again after every start. A CAPTURE_BACKEND of the caller's would
# force the recorder's choice, and is dropped.
unset CAPTURE_BACKEND
if [ "${CAPTURE_E2E_BACKEND:-pulse}" = pulse ]; then
    private_server_start() {
        "private_${CAPTURE_SERVER}_start" "$@" || return 1
        export PIPEWIRE_REMOTE=capture-e2e-no-pipewire-daemon
    }
    export PIPEWIRE_REMOTE=capture-e2e-no-pipewire-daemon
fi
# The backend's name as its own lines carry it ("[pulse mic f32 error]", "pipewire system-audio
# stream error: ...").
# shellcheck disable=SC2034
readonly BACKEND="${CAPTURE_E2E_BACKEND:-pulse}"
# Used by the scenarios that source this file.
# shellcheck disable=SC2034
readonly SPEAKER_HZ=440
readonly MIC_HZ=1000
readonly START_LINE="[capture-test] Recording $RECORDING_SECONDS seconds → mic:test_output_mic.wav sys:test_output_sys.wav"
# A complete file holds whole 20 ms chunks of what was captured between the start (shortly before
# the timer is armed) and the stop: 0.15 s less than the length allows for the last incomplete
# chunk and what the server had not handed over yet (its last 40 ms fragment and up to a graph
# cycle on PipeWire, whose streams start delivering a fragment after the start line: 29.88 s
# measured with a second sink and a reference recorder on the server), 1 s more for a slow start.
# A file cut short by a failure 5 s in ends at least a second before that.
# shellcheck disable=SC2034
readonly FULL_MIN_SECONDS=$(awk -v s="$RECORDING_SECONDS" 'BEGIN { print s - 0.15 }')
# shellcheck disable=SC2034
readonly FULL_MAX_SECONDS=$((RECORDING_SECONDS + 1))
# shellcheck disable=SC2034
readonly CUT_MAX_SECONDS=$((RECORDING_SECONDS - 1))
# shellcheck disable=SC2034
readonly NOT_AVAILABLE="The requested device is no longer available. For example, it has been unplugged."
# shellcheck disable=SC2034
readonly FATAL_PREFIX="Failed to start capture pipeline — ensure screen recording permission is granted: "

E2E_FAILURES=0
CAPTURE_PID=""
E2E_MOUNTS=()

# e2e_begin NAME: a fresh work directory ($WORK, recordings in $OUT) and cleanup on exit.
e2e_begin() {
    WORK="$E2E_WORK/${E2E_SET:-$CAPTURE_SERVER}/$1"
    OUT="$WORK/out"
    # A failed attempt's files stay for inspection when the scenario is run again.
    if [ -e "$WORK/failed" ]; then
        rm -rf "$WORK.failed"
        mv "$WORK" "$WORK.failed"
    fi
    rm -rf "$WORK"
    mkdir -p "$OUT"
    trap e2e_cleanup EXIT
}

e2e_cleanup() {
    if [ -n "$CAPTURE_PID" ]; then
        kill "$CAPTURE_PID" 2>/dev/null
        wait "$CAPTURE_PID" 2>/dev/null
    fi
    if [ "${#REFERENCE_PIDS[@]}" -gt 0 ]; then
        kill "${REFERENCE_PIDS[@]}" 2>/dev/null
        wait "${REFERENCE_PIDS[@]}" 2>/dev/null
    fi
    private_server_stop
    local dir
    for dir in "${E2E_MOUNTS[@]}"; do
        umount "$dir" 2>/dev/null
    done
}

# mount_tmpfs DIR OPTIONS: mounts a fresh tmpfs (mount -o OPTIONS) on DIR, unmounted at the end;
# fails quietly where mounting is not allowed (not root, a container without the capability).
mount_tmpfs() {
    mount -t tmpfs -o "$2" tmpfs "$1" 2>/dev/null || return 1
    E2E_MOUNTS+=("$1")
}

# check DESCRIPTION COMMAND...: runs one check and records its outcome.
check() {
    local description="$1"
    shift
    if "$@"; then
        echo "ok   $description"
    else
        echo "FAIL $description"
        E2E_FAILURES=$((E2E_FAILURES + 1))
    fi
}

e2e_end() {
    if [ "$E2E_FAILURES" -ne 0 ]; then
        echo "$E2E_FAILURES check(s) failed; work directory: $WORK (a rerun keeps it as $WORK.failed)"
        echo "--- standard error of capture_test:"
        cat "$WORK/stderr.txt" 2>/dev/null
        json_gaps
        : >"$WORK/failed"
        exit 1
    fi
}

# The gaps and device changes that each --json summary in $WORK lists, to tell the program's own
# silences (and their causes) from the server's.
json_gaps() {
    local out
    for out in "$WORK"/*.out; do
        [ -s "$out" ] || continue
        python3 - "$out" <<'PY' 2>/dev/null
import json, os, sys
try:
    doc = json.loads(open(sys.argv[1]).read())
except ValueError:
    sys.exit(0)
print(f"--- {os.path.basename(sys.argv[1])}: end {doc.get('end_reason')}")
for t in doc.get("tracks", []):
    gaps = [f"{g['start']:.3f} s +{g['seconds']:.3f} s {g['cause']}" for g in t.get("gaps", [])]
    print(f"  {t['track']}: gaps {gaps or 'none'}, changes {t.get('device_changes') or 'none'}")
PY
    done
}

# Starts the server with tones playing, and lets both sinks settle on the wall clock.
start_server_with_tones() {
    private_server_start "$WORK/server" || exit 1
    private_server_play "$TONEGEN" "$SPEAKER_HZ" "$MIC_HZ" || exit 1
    sleep 2
}

# Starts capture_test in $OUT in the background, standard error into $WORK/stderr.txt. Arguments
# are a command that runs it (env with options, say); CAPTURE_FSIZE_KB sets a file-size limit.
start_capture() {
    : >"$WORK/stderr.txt"  # nothing left of an earlier run for wait_for_start_line to find
    (
        cd "$OUT" || exit 1
        if [ -n "${CAPTURE_FSIZE_KB:-}" ]; then ulimit -f "$CAPTURE_FSIZE_KB" || exit 1; fi
        exec "$@" "$CAPTURE_TEST"
    ) 2>"$WORK/stderr.txt" &
    CAPTURE_PID=$!
}

# Seconds since the epoch, with a fraction.
now() { date +%s.%N; }

# at_least A B: A >= B, both decimal numbers.
at_least() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a >= b) }'; }

# Waits for capture_test to end; its exit status goes to $CAPTURE_STATUS.
wait_capture() {
    wait "$CAPTURE_PID"
    CAPTURE_STATUS=$?
    CAPTURE_PID=""
}

run_capture() {
    start_capture "$@"
    wait_capture
}

# Waits (up to 20 s) until the recording has started.
wait_for_start_line() {
    local _
    for _ in $(seq 1 200); do
        grep -qF "$START_LINE" "$WORK/stderr.txt" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

status_is() { [ "$CAPTURE_STATUS" -eq "$1" ]; }

no_wav_files() { ! compgen -G "$OUT/*.wav" >/dev/null; }

# The bytes before a WAV file's samples: 68 for capture_test's files, 80 for the recorder's timed
# mono float ones (their fact chunk), more where the recorder kept room for a file past 4 GiB (a
# JUNK chunk).
wav_header_bytes() {
    python3 -c 'import sys; raw = open(sys.argv[1], "rb").read(4096); print(raw.index(b"data", 12) + 8)' "$1"
}

# Seconds of a recorded file as the mixer's summary prints them (two decimals).
printed_seconds() {
    local bytes
    bytes=$(stat -c %s "$1")
    awk -v b="$bytes" 'BEGIN { printf "%.2f", (b - 68) / 4 / 16000 }'
}

summary_line() {
    echo "[mixer] written: sys=$(printed_seconds "$OUT/test_output_sys.wav")s mic=$(printed_seconds "$OUT/test_output_mic.wav")s (16 kHz)"
}

# stderr_holds LINE...: standard error holds exactly these lines (in any order; the start line
# first) followed by the completion notice, which names both files.
stderr_holds() {
    local file="$WORK/stderr.txt"
    local last
    last=$(tail -n 1 "$file")
    [[ "$last" == "[capture-test] "*test_output_mic.wav*test_output_sys.wav* ]] || {
        echo "  last line is not the completion notice: $last"
        return 1
    }
    [ "$(head -n 1 "$file")" = "$START_LINE" ] || {
        echo "  first line is not the start line"
        return 1
    }
    diff <(head -n -1 "$file" | sort) <(printf '%s\n' "$@" | sort) >&2
}

# stderr_ends_with LINE: the last line of standard error is LINE, and there is no completion notice.
stderr_ends_with() {
    local last
    last=$(tail -n 1 "$WORK/stderr.txt")
    [ "$last" = "$1" ] || {
        echo "  last line: $last"
        echo "  expected:  $1"
        return 1
    }
    no_completion_notice
}

no_completion_notice() { ! grep -q "Recording done" "$WORK/stderr.txt"; }

# seconds_between START END: END - START, both from now().
seconds_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# stderr_has LINE: standard error holds this line.
stderr_has() {
    grep -qxF -- "$1" "$WORK/stderr.txt" || {
        echo "  missing line: $1"
        return 1
    }
}

# sox_reads FILE MIN_SECONDS: sox (an independent reader) decodes the whole file without a
# complaint; its header describes at least MIN_SECONDS, never more samples than the file holds,
# and at most one 8192-byte block fewer (the one a kill may catch between the data and the header).
sox_reads() {
    local file="$1" min="$2" samples bytes
    samples=$(soxi -s "$file" 2>/dev/null) || return 1
    bytes=$(stat -c %s "$file")
    local on_file=$(((bytes - $(wav_header_bytes "$file")) / 4))
    if [ "$samples" -gt "$on_file" ] || [ "$samples" -lt $((on_file - 2048)) ]; then
        echo "  header: $samples samples; file: $on_file"
        return 1
    fi
    # sox warns of every extensible float header that its fmt chunk lacks an extension after the
    # one it has already read; that says nothing about the file.
    local complaints
    complaints=$(sox -V2 "$file" -n 2>&1) || return 1
    complaints=$(grep -v "wave header missing extended part of fmt chunk" <<<"$complaints")
    [ -z "$complaints" ] || {
        echo "  sox: $complaints"
        return 1
    }
    at_least "$(awk -v s="$samples" 'BEGIN { print s / 16000 }')" "$min" || {
        echo "  holds $((samples / 16)) ms, expected at least $min s"
        return 1
    }
}

# stderr_is LINE...: standard error is exactly these lines, in this order.
stderr_is() {
    diff "$WORK/stderr.txt" <(printf '%s\n' "$@") >&2
}

wavcheck() {
    "$WAVCHECK" "$@"
}

# Recordings of both devices made alongside by the sound server's own client (parecord), to tell
# holes the server put into what it delivers from holes of ours: a server that misses a cycle (a
# player's stream not ready in time) gives every recorder of that device the same hole. Nothing is
# started where parecord is missing; the checks then hold every hole against us.
REFERENCE_PIDS=()
# start_reference [DEVICE...]: records each DEVICE (speaker.monitor and mic when none is named)
# into $WORK/reference-DEVICE.raw, replacing what an earlier run left there.
start_reference() {
    command -v parecord >/dev/null || return 0
    local devices=("$@") device
    [ "${#devices[@]}" -gt 0 ] || devices=(speaker.monitor mic)
    rm -f "$WORK"/reference-*.raw "$WORK"/reference-*.wav
    for device in "${devices[@]}"; do
        parecord --device="$device" --raw --format=float32le --rate=16000 --channels=1 \
            --latency-msec=100 --client-name=reference "$WORK/reference-$device.raw" 2>/dev/null &
        REFERENCE_PIDS+=($!)
    done
}

# Stops the references and writes each as $WORK/reference-DEVICE.wav (the checker's own header).
stop_reference() {
    [ "${#REFERENCE_PIDS[@]}" -gt 0 ] || return 0
    kill "${REFERENCE_PIDS[@]}" 2>/dev/null
    wait "${REFERENCE_PIDS[@]}" 2>/dev/null
    REFERENCE_PIDS=()
    local raw
    for raw in "$WORK"/reference-*.raw; do
        python3 - "$raw" "${raw%.raw}.wav" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
data = data[: len(data) // 4 * 4]
subformat = bytes.fromhex("0300000000001000800000aa00389b71")  # IEEE float
fmt = struct.pack("<HHIIHHHHI", 0xFFFE, 1, 16000, 64000, 4, 32, 22, 32, 1) + subformat
with open(sys.argv[2], "wb") as out:
    out.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
    out.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
    out.write(b"data" + struct.pack("<I", len(data)) + data)
PY
    done
}

# Start times (seconds) of the holes the checker finds in a file of the tone HZ, one a line.
# The last 50 ms are left out: a recording stopped by a signal ends with silence where the
# server still held the last fragment when the stop came, which is an end, not a hole.
hole_starts() {
    "$WAVCHECK" "$1" --freq "$2" --no-gaps | awk '
        NR == 1 && match($0, /\(([0-9]+) samples at 16 kHz\)/) {
            split(substr($0, RSTART + 1), n, " "); end = n[1] / 16000
        }
        /^  FAIL (silence|discontinuity|tone broken) at / {
            for (i = 1; i < NF; i++) if ($i == "at") at = $(i + 1)
            if (end == 0 || at < end - 0.05) print at
        }'
}

# no_holes_of_ours FILE HZ DEVICE...: FILE has no hole, or each of its holes is also in the
# reference recording of one of the DEVICEs (several when the track moved between them). The
# reference starts before the recording, so the same instant lies up to a second later in it (a
# recording's start takes that long at most on a busy machine), and 0.15 s earlier for the
# checker's own resolution. Those holes are listed as the server's; any other hole fails.
no_holes_of_ours() {
    local file="$1" hz="$2" ours theirs="" device reference found=0
    shift 2
    ours=$(hole_starts "$file" "$hz")
    [ -z "$ours" ] && return 0
    for device in "$@"; do
        reference="$WORK/reference-$device.wav"
        [ -s "$reference" ] || continue
        found=1
        theirs+=$(hole_starts "$reference" "$hz")$'\n'
    done
    if [ "$found" -eq 0 ]; then
        "$WAVCHECK" "$file" --freq "$hz" --no-gaps | grep FAIL
        return 1
    fi
    awk -v theirs="$theirs" '
        BEGIN { n = split(theirs, t, "\n") }
        {
            found = 0
            for (i = 1; i <= n; i++) if (t[i] != "" && t[i] - $1 > -0.15 && t[i] - $1 < 1.0) found = 1
            if (found) { printf "  hole at %s s is the server'"'"'s: the reference has it too\n", $1 }
            else { printf "  hole at %s s is ours: the reference has none there\n", $1; bad = 1 }
        }
        END { exit bad }' <<<"$ours"
}

# tone_in_last_seconds FILE HZ SECONDS [silent]: the last SECONDS of FILE hold the tone HZ (RMS
# above 0.1, its frequency within 20 Hz); with `silent`, they are silent instead. The frequency
# is counted from upward crossings of +-0.1, so a short hole or the converter's ringing around
# zero does not count as cycles.
tone_in_last_seconds() {
    python3 - "$1" "$2" "$3" "${4:-tone}" <<'PY'
import array, math, sys
data = (lambda raw: raw[raw.index(b"data", 12) + 8:])(open(sys.argv[1], "rb").read())
samples = array.array("f", data[: len(data) // 4 * 4])
seconds = float(sys.argv[3])
count = int(seconds * 16000)
tail = samples[-count:]
if len(tail) < count:
    sys.exit(f"  only {len(samples)} samples")
rms = math.sqrt(sum(x * x for x in tail) / len(tail))
cycles, low = 0, False
for x in tail:
    if x < -0.1:
        low = True
    elif x > 0.1 and low:
        cycles, low = cycles + 1, False
hz = cycles / seconds
print(f"  last {seconds:g} s: RMS {rms:.3f}, about {hz:.0f} Hz")
if sys.argv[4] == "silent":
    sys.exit(0 if rms < 0.001 else 1)
sys.exit(0 if rms > 0.1 and abs(hz - float(sys.argv[2])) < 20 else 1)
PY
}
