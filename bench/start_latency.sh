#!/usr/bin/env bash
# Time from `capture`'s start line on standard error to the first samples in each file, on a
# private sound server playing a tone into each device; five runs. Goal: under 300 ms.
#   [CAPTURE_SERVER=pulse|pipewire] bench/start_latency.sh [BUILD_DIR]
#   (default PulseAudio and build-release; needs capture and tools/tonegen)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build-release}" && pwd)"
source "$root/bench/tones_server.sh"

python3 - "$build/capture" "$work" <<'PY'
import os, subprocess, sys, time
capture, work = sys.argv[1], sys.argv[2]
worst = 0.0

def has_samples(path):
    # Past the header, whose length depends on its chunks (fact, room for RF64): the data chunk's
    # payload begins 8 bytes after its id.
    try:
        with open(path, "rb") as f:
            head = f.read(4096)
    except FileNotFoundError:
        return False
    at = head.find(b"data")
    return at >= 0 and os.path.getsize(path) > at + 8

for run in range(5):
    prefix = os.path.join(work, f"run{run}")
    proc = subprocess.Popen([capture, "-d", "2", "-q", "-o", prefix], stderr=subprocess.PIPE, text=True)
    line = proc.stderr.readline()
    t0 = time.monotonic()
    assert line.startswith("[capture] Recording"), line
    firsts = {}
    while len(firsts) < 2 and time.monotonic() - t0 < 5:
        for track in ("mic", "sys"):
            path = f"{prefix}-{track}.wav"
            if track not in firsts and has_samples(path):
                firsts[track] = time.monotonic() - t0
        time.sleep(0.002)
    proc.communicate()
    print(f"run {run}: first samples on disk after the start line: "
          + ", ".join(f"{t} {firsts.get(t, float('inf')) * 1000:.0f} ms" for t in ("mic", "sys")))
    worst = max([worst] + [firsts.get(t, float("inf")) for t in ("mic", "sys")])
print(f"worst {worst * 1000:.0f} ms (goal < 300 ms): {'met' if worst < 0.3 else 'MISSED'}")
sys.exit(0 if worst < 0.3 else 1)
PY
