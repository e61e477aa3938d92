#!/usr/bin/env bash
# CPU and memory of one whole capture_test run, side by side with two ffmpeg processes doing the
# same job (default source and default monitor to 16 kHz mono float WAV, for as long as
# capture_test records: the build's CAPTURE_TEST_SECONDS, 30 s), all at the same time on one
# private server (PulseAudio, or PipeWire with CAPTURE_SERVER=pipewire) playing a tone into each
# device.
#
# The recorder `capture` records the same two devices for 30 s in the same run.
#
# Goals: capture_test's user+system CPU time at most a quarter of the two ffmpegs' together, and
# `capture`'s no more than capture_test's; capture_test's
# peak resident memory within 10 MB of the two rings' storage (23,040,000 bytes for system audio
# plus 60 s of the microphone at its rate, 4 bytes a sample); both files complete without gaps.
# Exit status 0 when every goal holds.
#
# Installs ffmpeg (as root) for this comparison only. Environment: BUILD_DIR (default
# build-release), MIC_FORMAT / MIC_RATE / MIC_CHANNELS for the virtual microphone.
set -euo pipefail
source "$(dirname "$0")/../scripts/lib.sh"
source "$CAPTURE_ROOT/scripts/private_server.sh"

servers=("${CAPTURE_SERVER_PACKAGES[@]}")
[ "${CAPTURE_SERVER:-pulse}" = pulse ] || servers+=("${CAPTURE_PIPEWIRE_PACKAGES[@]}")
ensure_packages "${CAPTURE_BUILD_PACKAGES[@]}" "${servers[@]}" \
    "${CAPTURE_FFMPEG_BENCH_PACKAGES[@]}"
build="${BUILD_DIR:-$CAPTURE_ROOT/build-release}"
CMAKE_BUILD_TYPE=Release configure_and_build "$build" -DCAPTURE_BUILD_TESTS=OFF >/dev/null
seconds=$(recording_seconds "$build")
min_seconds=$(awk -v s="$seconds" 'BEGIN { print s - 0.1 }')

work=$(mktemp -d)
cleanup() {
    private_server_stop
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$work/capture" "$work/ffmpeg" "$work/recorder"
private_server_start "$work/server"
private_server_play "$build/tools/tonegen" 440 1000
sleep 2

# %U %S: user and system seconds; %M: peak resident set in KiB.
timed() {
    local out="$1"
    shift
    /usr/bin/time -f '%U %S %M' -o "$out" "$@"
}

(cd "$work/capture" && timed "$work/capture.time" "$build/capture_test" 2>"$work/capture.log") &
pids=($!)
(cd "$work/recorder" && timed "$work/recorder.time" "$build/capture" -d 30 -o rec -q \
    2>"$work/recorder.log") &
pids+=($!)
for device in @DEFAULT_SOURCE@ @DEFAULT_MONITOR@; do
    name=${device//@/}
    timed "$work/$name.time" ffmpeg -nostdin -hide_banner -loglevel error -f pulse -i "$device" \
        -t "$seconds" -ac 1 -ar 16000 -c:a pcm_f32le -y "$work/ffmpeg/$name.wav" &
    pids+=($!)
done
wait "${pids[@]}"

read -r cap_user cap_sys cap_rss_kib <"$work/capture.time"
read -r rec_user rec_sys _ <"$work/recorder.time"
read -r mic_user mic_sys _ <"$work/DEFAULT_SOURCE.time"
read -r mon_user mon_sys _ <"$work/DEFAULT_MONITOR.time"
mic_rate=$(pactl list short sources | awk '$2 == "mic" { sub("Hz", "", $6); print $6 }')

echo "capture_test stderr:"
sed 's/^/  /' "$work/capture.log"
echo "files:"
gaps_ok=0
(cd "$work/capture" &&
    "$build/tools/wavcheck" test_output_sys.wav --freq 440 --min-seconds "$min_seconds" --no-gaps &&
    "$build/tools/wavcheck" test_output_mic.wav --freq 1000 --min-seconds "$min_seconds" --no-gaps) ||
    gaps_ok=1

awk -v cu="$cap_user" -v cs="$cap_sys" -v rss="$cap_rss_kib" -v ru="$rec_user" -v rs="$rec_sys" \
    -v mu="$mic_user" -v ms="$mic_sys" -v nu="$mon_user" -v ns="$mon_sys" \
    -v rate="$mic_rate" -v files="$gaps_ok" '
BEGIN {
    capture = cu + cs
    ffmpeg = mu + ms + nu + ns
    rings = 23040000 + 60 * rate * 4
    rss_bytes = rss * 1024
    printf "CPU  capture_test %.2f s (user %.2f, sys %.2f)\n", capture, cu, cs
    printf "CPU  ffmpeg x2    %.2f s (source %.2f + %.2f, monitor %.2f + %.2f)\n", ffmpeg, mu, ms, nu, ns
    ratio = ffmpeg > 0 ? capture / ffmpeg : 0
    cpu_ok = ratio <= 0.25
    printf "CPU  ratio        %.3f (goal <= 0.25): %s\n", ratio, cpu_ok ? "met" : "MISSED"
    recorder = ru + rs
    printf "CPU  capture      %.2f s (user %.2f, sys %.2f)\n", recorder, ru, rs
    rec_ok = recorder <= capture
    printf "CPU  capture / capture_test %.3f (goal <= 1): %s\n", (capture > 0 ? recorder / capture : 0), rec_ok ? "met" : "MISSED"
    mem_ok = rss_bytes <= rings + 10000000
    printf "RSS  capture_test %d bytes peak; rings %d bytes (mic at %d Hz); goal <= %d: %s\n", rss_bytes, rings, rate, rings + 10000000, mem_ok ? "met" : "MISSED"
    printf "LOSS files complete without gaps: %s\n", files == 0 ? "met" : "MISSED"
    exit (cpu_ok && rec_ok && mem_ok && files == 0) ? 0 : 1
}'
