#!/usr/bin/env bash
# The echo cancellers on a made-up call (bench/echo_scenario.cpp): two espeak-ng voices, the
# far end's played into a simulated room at each echo delay given, both libraries side by side.
#
#     bench/echo_scenario.sh BUILD_DIR [DELAY_MS/SWITCHED_MS ...]   (default: 90/140 250/40 20/300)
#
# BUILD_DIR is a build configured with -DCAPTURE_BUILD_BENCH=ON.
set -euo pipefail
build="${1:?usage: bench/echo_scenario.sh BUILD_DIR [DELAY_MS/SWITCHED_MS ...]}"
shift
[ "$#" -gt 0 ] || set -- 90/140 250/40 20/300
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
espeak-ng -v en-us -s 160 -w "$work/far.wav" \
    "Hello, this is the other side of the call. We have been looking at the numbers for the third quarter and they look better than expected. Can you hear me well? I think the line is clear now. Let us go through the agenda one item at a time."
espeak-ng -v en-gb+f3 -s 150 -w "$work/near.wav" \
    "Yes, I can hear you. The numbers are good, I agree. Please start with the first item on the list, and then we can talk about the budget."
sox "$work/far.wav" -r 16000 -c 1 -t f32 "$work/far.f32"
sox "$work/near.wav" -r 16000 -c 1 -t f32 "$work/near.f32"
cmake --build "$build" --target bench_echo_scenario -j4 >/dev/null
for pair in "$@"; do
    "$build/bench/bench_echo_scenario" "$work/far.f32" "$work/near.f32" "${pair%/*}" "${pair#*/}" \
        2>/dev/null
done
