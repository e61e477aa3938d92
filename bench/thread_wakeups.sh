#!/usr/bin/env bash
# Where the recorder's wake-ups come from: `capture` records 25 s on a private sound server
# playing a tone into each device, and from 8 s to 18 s in (steady state) each of its threads'
# voluntary context switches (its own waits ending: the wake-ups) and involuntary ones (taken off
# the CPU by other work on the machine) per second, with its CPU time. Each thread is named by the
# innermost of the program's functions on its stack, when gdb is installed.
#   [CAPTURE_SERVER=pulse|pipewire] bench/thread_wakeups.sh [BUILD_DIR]
#   (default PulseAudio and build-release; needs capture and tools/tonegen)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build-release}" && pwd)"
source "$root/bench/tones_server.sh"

(cd "$work" && exec "$build/capture" -d 25 -o wakeups -q --force 2>/dev/null) &
pid=$!
# tid voluntary involuntary cpu_ticks, one line per thread.
sample() {
    local task
    for task in /proc/"$pid"/task/*; do
        printf '%s %s %s\n' "${task##*/}" \
            "$(awk '/^voluntary_ctxt/ { v = $2 } /^nonvoluntary_ctxt/ { n = $2 } END { print v, n }' \
                "$task/status")" \
            "$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "$task/stat")"
    done | sort
}
sleep 8
sample >"$work/before"
sleep 10
sample >"$work/after"
names="$work/names"
: >"$names"
if command -v gdb >/dev/null; then
    gdb -p "$pid" -batch -ex 'thread apply all bt' 2>/dev/null | awk '
        /^Thread / { match($0, /LWP [0-9]+/); tid = substr($0, RSTART + 4, RLENGTH - 4); named = 0 }
        /^#/ && !named && match($0, / in capture::[^(]*/) {
            print tid, substr($0, RSTART + 4, RLENGTH - 4); named = 1 }' | sort >"$names"
fi
wait "$pid" || true
hz=$(getconf CLK_TCK)
join "$work/before" "$work/after" | join -a 1 - "$names" | awk -v hz="$hz" '
    { v = ($5 - $2) / 10; n = ($6 - $3) / 10; cpu = ($7 - $4) / hz / 10 * 3600
      total_v += v; total_cpu += cpu
      printf "  thread %-8s %6.1f wake-ups/s, %6.1f preempted/s, %5.1f s CPU an hour  %s\n", $1, v, n, cpu, $8 }
    END { printf "  all threads      %6.1f wake-ups/s, %5.1f s CPU an hour (10 s at %d ticks/s)\n", total_v, total_cpu, hz }'
