#!/usr/bin/env bash
# Two builds of `capture` side by side on the clicks scenario (tests/e2e/clicks_aligned.sh: clicks
# heard by both devices, the microphone moved mid-run), run after run in turn so that both see the
# same machine, and for each run the worst offset between the files' clicks (goal: 32 samples),
# the offset at the first click, and the gaps listed.
#   [CAPTURE_SERVER=pulse|pipewire] bench/clicks_ab.sh BUILD_A BUILD_B [RUNS]   (default 4 runs)
# Each build needs capture, capture_test, tools/tonegen and tools/wavcheck.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
a="$(cd "${1:?usage: clicks_ab.sh BUILD_A BUILD_B [RUNS]}" && pwd)"
b="$(cd "${2:?usage: clicks_ab.sh BUILD_A BUILD_B [RUNS]}" && pwd)"
runs="${3:-4}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for run in $(seq 1 "$runs"); do
    for side in A B; do
        build="$a"
        [ "$side" = B ] && build="$b"
        log="$work/$side-$run.log"
        CAPTURE="$build/capture" CAPTURE_TEST="$build/capture_test" WAVCHECK="$build/tools/wavcheck" \
            TONEGEN="$build/tools/tonegen" CAPTURE_SCRIPTS="$root/scripts" E2E_WORK="$work/$side" \
            RECORDING_SECONDS=30 CAPTURE_SERVER="${CAPTURE_SERVER:-pulse}" \
            bash "$root/tests/e2e/clicks_aligned.sh" >"$log" 2>&1
        status=$?
        worst=$(grep -h -o 'worst [0-9.]* samples' "$log")
        first=$(grep -h 'offsets' "$log" | awk '{ print $6 }')
        gaps=$(grep -h 'silence at' "$log" | sed 's/^\[capture\] //' | paste -sd ';' -)
        echo "$side run $run: exit $status, ${worst:-no clicks}, first click ${first:-?}; ${gaps:-no gaps}"
    done
done
