# The devices of the clicks test, shared with the benchmark that measures the setup itself.
# shellcheck shell=bash
#
#   click_mic NAME            a stereo 16-bit microphone NAME hearing the speaker, at
#                             CLICK_MIC_RATE (44100 Hz)
#   click_mic_remove NAME     unplugs it
#   click_players TONEGEN     plays clicks into the speaker (on PulseAudio with a low-latency
#                             player of silence that keeps the sink on the wall clock); the
#                             players' ids go to CLICK_PLAYER_PIDS
#
# PipeWire's null sink keeps the wall clock by itself, and there a low-latency player would shrink
# the whole graph's period to 256 frames: on a busy machine the graph then misses cycles, and each
# stream loses a different number of frames (5.3 ms on the monitor, 10.6 ms on a 44.1 kHz stream
# in one measured case), which moves the two sources apart by the difference.

CLICK_PLAYER_PIDS=()

click_mic() {
    pactl load-module module-remap-source source_name="$1" master=speaker.monitor \
        format=s16le rate=${CLICK_MIC_RATE:-44100} channels=2 >/dev/null
}

click_mic_remove() {
    local module
    module=$(pactl list short modules |
        awk -F '\t' -v name="$1" '$3 ~ ("source_name=" name "( |$)") { print $1 }')
    [ -n "$module" ] && pactl unload-module "$module"
}

click_players() {
    if [ "${CAPTURE_SERVER:-pulse}" = pulse ]; then
        pacat --playback --device=speaker --raw --format=float32le --rate=48000 --channels=2 \
            --latency-msec=10 --client-name=clock </dev/zero >/dev/null 2>&1 &
        CLICK_PLAYER_PIDS+=($!)
    fi
    "$1" --clicks 0.5 48000 2 f32 0.8 |
        pacat --playback --device=speaker --raw --format=float32le --rate=48000 --channels=2 \
            --latency-msec=50 --client-name=clicks >/dev/null 2>&1 &
    CLICK_PLAYER_PIDS+=($!)
}
