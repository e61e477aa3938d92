#!/usr/bin/env bash
# Gaps that `capture` lists in the last half second of a recording stopped by Ctrl-C (SIGINT),
# on a private sound server playing a tone into each device: RUNS recordings of 3 s each. The
# devices deliver throughout, so every gap listed there is one the program made up.
#   [CAPTURE_SERVER=pulse|pipewire] bench/stop_gaps.sh [BUILD_DIR] [RUNS]
#   (default PulseAudio, build-release and 10 runs; needs capture and tools/tonegen)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build-release}" && pwd)"
runs="${2:-10}"
source "$root/bench/tones_server.sh"

python3 - "$build/capture" "$work" "$runs" <<'PY'
import json, os, signal, subprocess, sys, time
capture, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
with_gaps = 0
for run in range(runs):
    prefix = os.path.join(work, f"run{run}")
    proc = subprocess.Popen([capture, "-q", "--json", "-o", prefix], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    line = proc.stderr.readline()
    assert line.startswith("[capture] Recording"), line
    time.sleep(3)
    proc.send_signal(signal.SIGINT)
    out, _ = proc.communicate()
    late = []
    for track in json.loads(out)["tracks"]:
        for gap in track.get("gaps", []):
            if gap["start"] + gap["seconds"] > track["seconds"] - 0.5:
                late.append(f"{track['track']} {gap['seconds'] * 1000:.1f} ms {gap['cause']}"
                            f" {track['seconds'] - gap['start']:.3f} s before the end")
    with_gaps += bool(late)
    print(f"run {run}: " + ("; ".join(late) if late else "no gap in the last 0.5 s"))
print(f"{with_gaps} of {runs} runs listed a gap in their last half second")
PY
