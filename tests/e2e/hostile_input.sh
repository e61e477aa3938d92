#!/usr/bin/env bash
# The `capture` recorder against what a terminal, a server or a person may throw at it: a hang-up
# under a pseudo-terminal, a stop and continue (SIGSTOP, SIGCONT), a device description full of
# escape sequences in --list-devices, samples that are not numbers, and system audio beyond full
# scale in a 16-bit file. Short recordings.
source "$(dirname "$0")/e2e_lib.sh"
e2e_begin hostile_input

start_server_with_tones

stderr_lacks() { ! grep -qF -- "$2" "$WORK/$1.err" || { echo "  $1.err:"; cat "$WORK/$1.err"; false; }; }

# json_ok NAME END_REASON PYTHON_CHECK: the summary on NAME.out parses, ended as END_REASON, and
# every track file holds what the summary says; PYTHON_CHECK runs on each track `t`.
json_ok() {
    python3 - "$WORK/$1.out" "$OUT" "$2" "$3" <<'PY'
import json, math, os, struct, sys
doc = json.loads(open(sys.argv[1]).read())
assert doc["end_reason"] == sys.argv[3], doc["end_reason"]
for t in doc["tracks"]:
    data = open(os.path.join(sys.argv[2], t["path"]), "rb").read()
    assert t["complete"], t
    # The samples start after the data chunk's header, wherever the header's chunks put it.
    start = data.index(b"data", 12) + 8
    assert t["samples"] == (len(data) - start) // 4 > 0, (t, len(data))
    values = struct.unpack(f"<{t['samples']}f", data[start:start + 4 * t["samples"]])
    bad = sum(1 for v in values if not math.isfinite(v))
    assert bad == 0, (t["track"], bad)
    exec(sys.argv[4])
PY
}

# --- A hang-up under a pseudo-terminal, then another (a closing terminal sends more than one):
# a clean end, the JSON whole, files complete.
python3 - "$CAPTURE" "$OUT" "$WORK/hangup.out" "$WORK/hangup.err" <<'PY'
import os, pty, signal, sys, time
capture, out, json_path, err_path = sys.argv[1:]
pid, fd = pty.fork()
if pid == 0:
    os.chdir(out)
    # Standard output to a file, standard error to the terminal, as a person's pipe would.
    j = os.open(json_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    os.dup2(j, 1)
    os.execv(capture, [capture, "-o", "hangup", "--json"])
seen = b""
deadline = time.time() + 10
while b"[capture] Recording" not in seen and time.time() < deadline:
    seen += os.read(fd, 4096)
time.sleep(2)
os.kill(pid, signal.SIGHUP)
time.sleep(0.05)
os.kill(pid, signal.SIGHUP)
try:
    while True:
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        seen += chunk
except OSError:
    pass
_, status = os.waitpid(pid, 0)
open(err_path, "wb").write(seen)
sys.exit(os.waitstatus_to_exitcode(status))
PY
STATUS=$?
check "hang-up: exit 0" [ "$STATUS" -eq 0 ]
check "hang-up: not stopped at once" stderr_lacks hangup "stopped at once"
check "hang-up: the JSON is whole, the files complete" json_ok hangup SIGHUP "pass"

# --- Stopped for 4 s and continued: no reconnect, and silence only as a paused gap (or none).
(cd "$OUT" && exec "$CAPTURE" -o paused -q --json) >"$WORK/paused.out" 2>"$WORK/paused.err" &
CAPTURE_PID=$!
for _ in $(seq 1 500); do grep -qF "[capture] Recording" "$WORK/paused.err" && break; sleep 0.02; done
sleep 2
kill -STOP "$CAPTURE_PID"
sleep 4
kill -CONT "$CAPTURE_PID"
sleep 3
kill -INT "$CAPTURE_PID"
wait "$CAPTURE_PID"
STATUS=$?
CAPTURE_PID=""
check "stop/continue: exit 0" [ "$STATUS" -eq 0 ]
check "stop/continue: no reconnect" stderr_lacks paused "reconnected"
check "stop/continue: no stall" stderr_lacks paused "stalled"
check "stop/continue: no warning that the device fell silent" stderr_lacks paused "delivered nothing"
check "stop/continue: no device change, gaps only paused" json_ok paused SIGINT \
    'assert t["device_changes"] == [], t; assert all(g["cause"] == "paused" for g in t["gaps"]), t'

# --- A description with escape sequences, control bytes and invalid UTF-8: nothing of it reaches
# the terminal as it is.
# (What the server's module arguments accept: no carriage return, space or bracket.)
hostile=$(printf 'hostile\033]0;owned\007\033[2J\033[2Kforged\001\177\302\233x')
check "hostile sink loaded" pactl load-module module-null-sink sink_name=hostile \
    "sink_properties=device.description='$hostile'"
(cd "$OUT" && exec "$CAPTURE" --list-devices) >"$WORK/list.out" 2>"$WORK/list.err"
STATUS=$?
no_control_bytes() {
    python3 - "$WORK/list.out" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
assert b"hostileforged" not in data and b"hostile\\u{1b}]0;owned" in data, data
bad = [b for b in data if (b < 0x20 and b != 0x0a) or b == 0x7f]
assert not bad, bad
text = data.decode("utf-8")  # valid UTF-8 throughout
assert not any(0x80 <= ord(c) <= 0x9f for c in text), text
assert "\\u{1b}" in text, text
PY
}
check "list-devices: exit 0" [ "$STATUS" -eq 0 ]
check "list-devices: no control byte, valid UTF-8" no_control_bytes

# --- Samples that are not numbers played into the speaker: none of them in the file, counted.
python3 -c '
import struct, sys
nan, inf = float("nan"), float("inf")
frames = [(0.5, -0.5)] * 4800
for i in (100, 2000, 4000):
    frames[i] = (nan, inf)
sys.stdout.buffer.write(b"".join(struct.pack("<ff", *f) for f in frames) * 10)
' >"$WORK/nan.raw"
(cd "$OUT" && exec "$CAPTURE" -o nan -q -d 4 --json --sys-only) >"$WORK/nan.out" 2>"$WORK/nan.err" &
CAPTURE_PID=$!
for _ in $(seq 1 500); do grep -qF "[capture] Recording" "$WORK/nan.err" && break; sleep 0.02; done
pacat --playback --raw --format=float32le --rate=48000 --channels=2 --device=speaker "$WORK/nan.raw"
wait "$CAPTURE_PID"
STATUS=$?
CAPTURE_PID=""
check "not numbers: exit 0" [ "$STATUS" -eq 0 ]
check "not numbers: none on file, all counted" json_ok nan duration \
    'assert t["non_finite_samples"] > 0, t'
check "not numbers: warned" grep -qF "that were not numbers; they are written as silence" \
    "$WORK/nan.err"

# --- System audio beyond full scale into a 16-bit file: clipped, counted and warned once.
python3 -c '
import math, struct, sys
frames = [2.0 * math.sin(2 * math.pi * 440 * i / 48000) for i in range(48000)]
sys.stdout.buffer.write(b"".join(struct.pack("<ff", v, v) for v in frames) * 2)
' >"$WORK/loud.raw"
(cd "$OUT" && exec "$CAPTURE" -o loud -q -d 3 --json --sys-only --format s16) \
    >"$WORK/loud.out" 2>"$WORK/loud.err" &
CAPTURE_PID=$!
for _ in $(seq 1 500); do grep -qF "[capture] Recording" "$WORK/loud.err" && break; sleep 0.02; done
pacat --playback --raw --format=float32le --rate=48000 --channels=2 --device=speaker "$WORK/loud.raw"
wait "$CAPTURE_PID"
STATUS=$?
CAPTURE_PID=""
check "clipped: exit 0" [ "$STATUS" -eq 0 ]
clipped_counted() {
    python3 - "$WORK/loud.out" <<'PY'
import json, sys
track = json.loads(open(sys.argv[1]).read())["tracks"][0]
assert 0 < track["clipped_samples"] <= track["samples"], track
assert [w["kind"] for w in track["warnings"]].count("clipped") == 1, track["warnings"]
PY
}
check "clipped: counted in the JSON, one warning" clipped_counted
check "clipped: the summary line counts them" grep -qE "^\[capture\] sys: .*, clipped [0-9]+," \
    "$WORK/loud.err"

e2e_end
