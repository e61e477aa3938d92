#!/usr/bin/env bash
# The file types' goals, on a private sound server playing a tone into each device:
#  1. CPU: the recorder's user+system seconds for 20 s of both tracks in WAV (s16), FLAC and Opus
#     at 32 kbit/s, the three recording at the same moment, in FORMATS_ROUNDS (7) rounds
#     (bench/cpu_rounds.py; goals: FLAC at most 10% above WAV, Opus at most 50%); then each
#     encoder's own cost measured in-process on an hour (bench_encoders), which the recorder's
#     run-to-run noise does not blur, against the recorder's WAV run.
#  2. Size of an hour of 16 kHz speech per track: espeak-ng's sentences with pauses between them
#     fed through the encoders (bench_encoders), in MB (goals: FLAC at most 45% of s16 WAV; Opus
#     about 14 MB). bench/flac_size.sh compares other kinds of speech track. Then Opus's CPU,
#     size and quality at each complexity, packet length and DTX (bench_opus_settings).
#  3. Start to first decodable audio: from the start line to the first time ffmpeg decodes
#     samples out of the growing file, three runs each (goal: within 1.5 s).
#   [CAPTURE_SERVER=pulse|pipewire] [FORMATS_SECONDS=20] [FORMATS_ROUNDS=7] bench/formats.sh
#   [BUILD_DIR] (default PulseAudio and build-bench; needs capture, tools/tonegen,
#   bench_encoders, bench_opus_settings, espeak-ng, sox, ffmpeg and python3; about 7 minutes)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build-bench}" && pwd)"
source "$root/bench/tones_server.sh"

seconds=${FORMATS_SECONDS:-20}
rounds=${FORMATS_ROUNDS:-7}
echo "== CPU, $seconds s of both tracks (user+system seconds of the whole recorder; $rounds rounds)"
# Each round records the three types at the same moment from the same tones, so that a load that
# comes and goes on the machine falls on each alike; each round's ratios are taken within it.
c="$build/capture"
"$root/bench/cpu_rounds.py" --together "$rounds" \
    "wav=$c -d $seconds -q --format s16 -o $work/cpu-{n}.wav" \
    "flac=$c -d $seconds -q -o $work/cpu-{n}.flac" \
    "opus=$c -d $seconds -q -o $work/cpu-{n}.opus" | tee "$work/cpu"
wav_cpu=$(awk '$1 == "wav:" { print $3 }' "$work/cpu")

echo "== Size of an hour of 16 kHz speech per track, and the encoders' CPU in-process"
# Sentences with the pauses of a talk between them (0.5 to 1 s), at 16 kHz mono float.
sentences=("The meeting starts with a short review of last week's numbers."
    "Sales rose a little in the north, while the south stayed flat."
    "We agreed to move the launch by two weeks, to give the team time to test."
    "Questions came from the support side about the new billing screens."
    "Please send your notes before Friday, so that we can plan the next steps.")
gaps=(0.6 0.9 0.5 1.0 0.7)
parts=()
for i in "${!sentences[@]}"; do
    espeak-ng -w "$work/s$i.wav" -s 150 "${sentences[$i]}"
    sox "$work/s$i.wav" -r 16000 -c 1 -e float -b 32 "$work/p$i.wav" pad 0 "${gaps[$i]}"
    parts+=("$work/p$i.wav")
done
sox "${parts[@]}" -t f32 "$work/speech.raw"
"$build/bench/bench_encoders" "$work/speech.raw" | tee "$work/encoders"
# The encoders' own cost, measured in-process on an hour (no noise from the sound server): what
# each adds over the s16 WAV writer for both tracks, against the recorder's median WAV run.
awk -v wav="$wav_cpu" -v seconds="$seconds" '
    / an hour: / { for (i = 1; i <= NF; ++i) if ($i == "CPU") cost[$1 " " $2] = $(i - 2) }
    END {
        per_hour = wav * 3600 / seconds
        split("flac s16,opus 32k", types, ",")
        for (t = 1; t <= 2; ++t) if ((k = types[t]) in cost) {
            extra = 2 * (cost[k] - cost["wav s16"])
            printf "%s, both tracks: %+.1f s an hour over the recorder'"'"'s %.1f s in WAV: %+.1f%%\n", \
                k, extra, per_hour, 100 * extra / per_hour
        }
    }' "$work/encoders"
echo "== Opus on the same speech: what libopus's settings buy (the recorder codes at complexity 0, 40 ms, DTX off)"
"$build/bench/bench_opus_settings" "$work/speech.raw"

echo "== Start to first decodable audio (three runs each)"
python3 - "$build/capture" "$work" <<'PY'
import os, subprocess, sys, time
capture, work = sys.argv[1], sys.argv[2]
worst = 0.0
for kind in ("flac", "opus"):
    for run in range(3):
        prefix = os.path.join(work, f"first{run}.{kind}")
        path = os.path.join(work, f"first{run}-mic.{kind}")
        proc = subprocess.Popen([capture, "-d", "4", "-q", "--mic-only", "-o", prefix],
                                stderr=subprocess.PIPE, text=True)
        line = proc.stderr.readline()
        t0 = time.monotonic()
        assert line.startswith("[capture] Recording"), line
        first = float("inf")
        while time.monotonic() - t0 < 4:
            if os.path.exists(path):
                out = subprocess.run(["ffmpeg", "-v", "quiet", "-i", path, "-f", "f32le", "-"],
                                     capture_output=True).stdout
                if len(out) > 0:
                    first = time.monotonic() - t0
                    break
            time.sleep(0.02)
        proc.communicate()
        worst = max(worst, first)
        print(f"{kind} run {run}: first decodable audio {first * 1000:.0f} ms after the start line")
print(f"worst {worst * 1000:.0f} ms (goal < 1500 ms): {'met' if worst < 1.5 else 'MISSED'}")
PY
