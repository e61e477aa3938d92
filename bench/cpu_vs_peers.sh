#!/usr/bin/env bash
# What a recording costs, side by side with the tools a user would record the same two devices
# with, on each private server (PulseAudio, then PipeWire): client and server CPU (user+system)
# of BENCH_SECONDS (30) of both tracks for `capture` (whichever backend it picks there), two
# `pw-record` (PipeWire only), two `parec` and two `ffmpeg -f pulse`, each group on its own so that
# the server's extra CPU is its own; the clients' wake-ups (context switches) per second; launch
# to the start line at a 44.1 and a 48 kHz microphone; peak resident memory and CPU after 90 s,
# whose slope from the 30 s runs gives the steady cost of a recorded hour. BENCH_RUNS (3) runs of
# each 30 s group; each ratio is printed beside its goal.
#
# Goals: on PipeWire, client CPU at most 1.0x two pw-record and server extra at most 1.5x
# theirs; on PulseAudio, client CPU at most 0.5x two parec; at most 15 s of CPU per recorded hour
# on each; launch to start line at most 150 ms; peak RSS after 90 s at most the rings' size plus
# 10 MB. Exit status 0 when every goal holds.
#
# Takes about 20 minutes. Environment: BUILD_DIR (default build-release), BENCH_SERVERS ("pulse
# pipewire"), BENCH_RUNS, BENCH_SECONDS, BENCH_LONG_SECONDS (90), BENCH_PIPEWIRE_BACKEND.
set -euo pipefail
source "$(dirname "$0")/../scripts/lib.sh"
source "$CAPTURE_ROOT/scripts/private_server.sh"

read -r -a servers <<<"${BENCH_SERVERS:-pulse pipewire}"
runs=${BENCH_RUNS:-3}
seconds=${BENCH_SECONDS:-30}
long_seconds=${BENCH_LONG_SECONDS:-90}
ensure_packages "${CAPTURE_BUILD_PACKAGES[@]}" "${CAPTURE_SERVER_PACKAGES[@]}" \
    "${CAPTURE_PIPEWIRE_PACKAGES[@]}" "${CAPTURE_PEERS_BENCH_PACKAGES[@]}"
build="${BUILD_DIR:-$CAPTURE_ROOT/build-release}"
CMAKE_BUILD_TYPE=Release configure_and_build "$build" -DCAPTURE_BUILD_TESTS=OFF >/dev/null

work=$(mktemp -d)
cleanup() {
    private_server_stop
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
ticks=$(getconf CLK_TCK)

# The server's processes: PulseAudio, or PipeWire's daemon, WirePlumber and its pulse server.
server_pids() {
    if [ "$CAPTURE_SERVER" = pulse ]; then
        echo "$PRIVATE_PULSE_PID"
    else
        echo "${PRIVATE_PIPEWIRE_PIDS[@]}"
    fi
}

# CPU seconds (user+system) the server's processes have used so far.
server_cpu() {
    local pid total=0
    for pid in $(server_pids); do
        # Fields 14 and 15 of stat, after the command's parenthesised name.
        total=$((total + $(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat")))
    done
    awk -v t="$total" -v hz="$ticks" 'BEGIN { printf "%.3f", t / hz }'
}

# timed OUT COMMAND...: elapsed, user and system seconds and context switches to OUT.
timed() {
    local out="$1"
    shift
    /usr/bin/time -f '%e %U %S %M %w %c' -o "$out" "$@"
}

# group NAME COMMAND...: runs COMMAND (which starts the group's clients in the background and
# waits for them) and appends "NAME client_cpu server_extra wakeups_per_s" to $work/results.
group() {
    local name="$1" before after
    shift
    rm -f "$work"/t.*
    before=$(server_cpu)
    "$@"
    after=$(server_cpu)
    awk -v name="$name" -v before="$before" -v after="$after" -v base="$BASE" \
        -v secs="$seconds" '
        { elapsed = $1 > elapsed ? $1 : elapsed; cpu += $2 + $3; wake += $5 + $6 }
        END { printf "%s %.3f %.3f %.1f\n", name, cpu, after - before - base, wake / secs }' \
        "$work"/t.* >>"$work/results.$CAPTURE_SERVER"
}

run_capture() {
    (cd "$work/out" && timed "$work/t.capture" "$build/capture" -d "$seconds" -o "c$run" -q --force \
        2>/dev/null)
}
run_pw_record() {
    timed "$work/t.mic" setsid timeout -s INT "$seconds" pw-record --rate 16000 --channels 1 \
        --format f32 "$work/out/pw-mic.wav" &
    local pids=($!)
    timed "$work/t.sys" setsid timeout -s INT "$seconds" pw-record --rate 16000 --channels 1 \
        --format f32 --target speaker -P stream.capture.sink=true "$work/out/pw-sys.wav" &
    pids+=($!)
    wait "${pids[@]}" || true  # timeout ends the peers with status 124
}
run_parec() {
    timed "$work/t.mic" setsid timeout -s INT "$seconds" parec -d @DEFAULT_SOURCE@ --rate 16000 \
        --channels 1 --format float32le "$work/out/pa-mic.raw" &
    local pids=($!)
    timed "$work/t.sys" setsid timeout -s INT "$seconds" parec -d @DEFAULT_MONITOR@ --rate 16000 \
        --channels 1 --format float32le "$work/out/pa-sys.raw" &
    pids+=($!)
    wait "${pids[@]}" || true  # timeout ends the peers with status 124
}
run_ffmpeg() {
    local device pids=()
    for device in @DEFAULT_SOURCE@ @DEFAULT_MONITOR@; do
        timed "$work/t.${device//@/}" ffmpeg -nostdin -hide_banner -loglevel error -f pulse \
            -i "$device" -t "$seconds" -ac 1 -ar 16000 -c:a pcm_f32le -y \
            "$work/out/ff-${device//@/}.wav" &
        pids+=($!)
    done
    # Not a bare wait: the server and its players are children of this shell too.
    wait "${pids[@]}" || true  # timeout ends the peers with status 124
}

# Milliseconds from starting `capture` to its start line, the least of three.
launch_ms() {
    python3 - "$build/capture" "$work/out" <<'PY'
import subprocess, sys, time
best = None
for _ in range(3):
    start = time.monotonic()
    proc = subprocess.Popen([sys.argv[1], "-d", "1", "-o", "launch", "-q", "--force"],
                            cwd=sys.argv[2], stderr=subprocess.PIPE, stdout=subprocess.DEVNULL)
    for line in proc.stderr:
        if b"[capture] Recording" in line:
            took = (time.monotonic() - start) * 1000
            best = took if best is None else min(best, took)
            break
    proc.wait()
print("%.0f" % best if best is not None else "nan")
PY
}

start_server() {
    private_server_start "$work/server"
    private_server_play "$build/tools/tonegen" 440 1000
    sleep 2
}

status=0
for CAPTURE_SERVER in "${servers[@]}"; do
    export CAPTURE_SERVER
    # On PipeWire the native backend, which the goals there are for (BENCH_PIPEWIRE_BACKEND=pulse
    # measures the PulseAudio one through pipewire-pulse).
    if [ "$CAPTURE_SERVER" = pipewire ]; then
        export CAPTURE_BACKEND="${BENCH_PIPEWIRE_BACKEND:-pipewire}"
    else
        export CAPTURE_BACKEND=pulse
    fi
    mkdir -p "$work/out"
    : >"$work/results.$CAPTURE_SERVER"
    MIC_RATE=44100 start_server
    backend=$("$build/capture" --list-devices | sed -n 's/^Backend: //p')
    mic_rate=$(pactl list short sources | awk '$2 == "mic" { sub("Hz", "", $6); print $6 }')
    # The native backend takes the microphone at the graph's rate, and sizes its ring by that.
    if [ "$backend" = pipewire ]; then
        mic_rate=$(pw-metadata -n settings 0 clock.rate | sed -n "s/.*value:'\([0-9]*\)'.*/\1/p")
    fi
    for run in $(seq 1 "$runs"); do
        before=$(server_cpu)
        sleep "$seconds"
        BASE=$(awk -v a="$(server_cpu)" -v b="$before" 'BEGIN { printf "%.3f", a - b }')
        group capture run_capture
        if [ "$CAPTURE_SERVER" = pipewire ]; then group pw-record run_pw_record; fi
        group parec run_parec
        group ffmpeg run_ffmpeg
        echo "launch44 $(launch_ms)" >>"$work/results.$CAPTURE_SERVER"
    done
    (cd "$work/out" && timed "$work/long.time" "$build/capture" -d "$long_seconds" -o long -q \
        --force 2>/dev/null)
    private_server_stop
    MIC_RATE=48000 start_server
    echo "launch48 $(launch_ms)" >>"$work/results.$CAPTURE_SERVER"
    private_server_stop

    echo "== $CAPTURE_SERVER (capture's backend: $backend; $runs runs of $seconds s, tones playing)"
    read -r _ long_user long_sys long_rss _ <"$work/long.time"
    awk -v server="$CAPTURE_SERVER" -v lu="$long_user" -v ls="$long_sys" -v rss="$long_rss" \
        -v long="$long_seconds" -v secs="$seconds" -v rate="$mic_rate" '
    $1 ~ /^launch/ { if (!($1 in launch) || $2 < launch[$1]) launch[$1] = $2; next }
    { n[$1]++; cpu[$1] += $2; srv[$1] += $3; wake[$1] += $4
      printf "  run %d %-9s client %.2f s, server extra %.2f s, %.0f wake-ups/s\n", n[$1], $1, $2, $3, $4 }
    function mean(a, k) { return n[k] ? a[k] / n[k] : 0 }
    function goal(what, value, limit) {
        ok = value <= limit
        printf "  %-44s %.3f (goal <= %g): %s\n", what, value, limit, ok ? "met" : "MISSED"
        missed += !ok
    }
    END {
        for (k in n) printf "  mean %-9s client %.3f s, server extra %.3f s, %.0f wake-ups/s\n", k, mean(cpu, k), mean(srv, k), mean(wake, k)
        c = mean(cpu, "capture")
        if (server == "pipewire") {
            goal("client CPU / two pw-record", c / mean(cpu, "pw-record"), 1.0)
            goal("server extra / two pw-record'"'"'s", mean(srv, "capture") / mean(srv, "pw-record"), 1.5)
        } else {
            goal("client CPU / two parec", c / mean(cpu, "parec"), 0.5)
        }
        printf "  client CPU / two ffmpeg                      %.3f\n", c / mean(cpu, "ffmpeg")
        per_hour = (lu + ls - c) / (long - secs) * 3600
        goal("steady CPU s per recorded hour (" secs "-" long " s slope)", per_hour, 15)
        goal("launch to start line ms, 44.1 kHz", launch["launch44"], 150)
        goal("launch to start line ms, 48 kHz", launch["launch48"], 150)
        rings = 23040000 + 60 * rate * 4
        goal("peak RSS after " long " s / (rings + 10 MB)", rss * 1024 / (rings + 10000000), 1.0)
        exit missed ? 1 : 0
    }' "$work/results.$CAPTURE_SERVER" || status=1
    rm -rf "$work/out"
done
exit "$status"
