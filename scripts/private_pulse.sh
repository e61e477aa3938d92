# A private PulseAudio server with a virtual speaker and a virtual microphone, for recording
# without sound hardware or a desktop session. Shared by scripts/run, the end-to-end tests and
# the benchmarks.
# shellcheck shell=bash
#
#   private_pulse_start DIR     start a server whose files all live in DIR; exports PULSE_SERVER,
#                               and a PIPEWIRE_REMOTE that leads nowhere
#   private_pulse_play TONEGEN SPEAKER_HZ MIC_HZ
#                               play a tone into each virtual device, each sink kept clocked
#   private_pulse_add_mic NAME TONEGEN MIC_HZ
#                               a second microphone hearing the microphone's tone
#   private_pulse_kill          kill the server at once (SIGKILL), as a crash would
#   private_pulse_stop          stop the players and the server (safe to call twice)
#
# Devices: sink "speaker" (float32le 48000 Hz stereo), the default sink, whose monitor is what
# "the machine plays"; sink "mic_sink" and source "mic", a remap of mic_sink's monitor, the
# default source. The microphone's format follows MIC_FORMAT (s16le), MIC_RATE (44100) and
# MIC_CHANNELS (2).

PRIVATE_PULSE_PID=""
PRIVATE_PULSE_PLAYERS=()

# private_short_path DIR: sets PRIVATE_SHORT_PATH to a short path that leads to DIR (a link in
# /tmp named after DIR), so that the server's sockets under it stay within the 108 bytes a Unix
# socket's name may have, wherever the checkout is. The same DIR gets the same link, so a
# program that outlives a server restart finds the new server where the old one was.
private_short_path() {
    local dir="$1" absolute link
    mkdir -p "$dir" || return 1
    absolute=$(cd "$dir" && pwd) || return 1
    link="/tmp/capsrv-$(printf '%s' "$absolute" | cksum | cut -d' ' -f1)"
    if [ "$(readlink "$link" 2>/dev/null)" != "$absolute" ]; then
        rm -f "$link" && ln -s "$absolute" "$link" || return 1
    fi
    PRIVATE_SHORT_PATH="$link"
}

private_pulse_start() {
    private_short_path "$1" || return 1
    local dir="$PRIVATE_SHORT_PATH"
    mkdir -p "$dir/home" "$dir/runtime" "$dir/state"
    local mic="format=${MIC_FORMAT:-s16le} rate=${MIC_RATE:-44100} channels=${MIC_CHANNELS:-2}"
    cat >"$dir/server.pa" <<EOF
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1
load-module module-null-sink sink_name=speaker format=float32le rate=48000 channels=2
load-module module-null-sink sink_name=mic_sink $mic
load-module module-remap-source source_name=mic master=mic_sink.monitor $mic
set-default-sink speaker
set-default-source mic
EOF
    # The server keeps its runtime files, state and cookie in DIR; as root it warns that it is
    # meant for system mode, which is harmless for a private per-session server.
    HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" PULSE_RUNTIME_PATH="$dir/runtime" \
        PULSE_STATE_PATH="$dir/state" \
        pulseaudio --daemonize=no --system=false -n -F "$dir/server.pa" \
        --exit-idle-time=-1 --disallow-exit --use-pid-file=no --log-target=stderr \
        --log-level=warning >"$dir/server.log" 2>&1 &
    PRIVATE_PULSE_PID=$!
    export PULSE_SERVER="unix:$dir/native"
    # The programs' run-time choice would take a desktop's PipeWire over this server: its
    # daemon is kept out of their reach.
    export PIPEWIRE_REMOTE=capture-private-pulse-no-pipewire
    local tries
    for tries in $(seq 1 100); do
        if pactl info >/dev/null 2>&1; then
            return 0
        fi
        if ! kill -0 "$PRIVATE_PULSE_PID" 2>/dev/null; then
            break
        fi
        sleep 0.1
    done
    echo "private PulseAudio server did not start (attempts: $tries); its log:" >&2
    cat "$dir/server.log" >&2
    return 1
}

# Plays a tone into a sink through a player with a large buffer (it never runs dry), and
# silence through a low-latency player: a null sink with nothing but large-buffered input
# renders ahead of real time, and the low-latency player keeps it to the wall clock.
private_pulse_feed_sink() {
    local tonegen="$1" sink="$2" hz="$3" format="$4" rate="$5" channels="$6"
    local gen_format=f32
    case "$format" in
        float32le) gen_format=f32 ;;
        *) # Any other format: play s16le and let the server convert.
            gen_format=s16 format=s16le ;;
    esac
    pacat --playback --device="$sink" --raw --format=s16le --rate="$rate" --channels="$channels" \
        --latency-msec=10 --client-name=clock </dev/zero >/dev/null 2>&1 &
    PRIVATE_PULSE_PLAYERS+=($!)
    "$tonegen" "$hz" "$rate" "$channels" "$gen_format" 0.5 |
        pacat --playback --device="$sink" --raw --format="$format" --rate="$rate" \
            --channels="$channels" --client-name=tone >/dev/null 2>&1 &
    PRIVATE_PULSE_PLAYERS+=($!)
}

private_pulse_play() {
    local tonegen="$1" speaker_hz="$2" mic_hz="$3"
    private_pulse_feed_sink "$tonegen" speaker "$speaker_hz" float32le 48000 2
    private_pulse_feed_sink "$tonegen" mic_sink "$mic_hz" "${MIC_FORMAT:-s16le}" \
        "${MIC_RATE:-44100}" "${MIC_CHANNELS:-2}"
}

# private_pulse_add_mic NAME TONEGEN MIC_HZ: another remap of mic_sink's monitor, so it hears
# the microphone's tone.
private_pulse_add_mic() {
    pactl load-module module-remap-source source_name="$1" master=mic_sink.monitor \
        "format=${MIC_FORMAT:-s16le}" "rate=${MIC_RATE:-44100}" "channels=${MIC_CHANNELS:-2}" \
        >/dev/null
}

private_pulse_kill() {
    kill -KILL "$PRIVATE_PULSE_PID" 2>/dev/null || true
    wait "$PRIVATE_PULSE_PID" 2>/dev/null || true
}

private_pulse_stop() {
    local pid
    for pid in "${PRIVATE_PULSE_PLAYERS[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${PRIVATE_PULSE_PLAYERS[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    PRIVATE_PULSE_PLAYERS=()
    if [ -n "$PRIVATE_PULSE_PID" ]; then
        kill "$PRIVATE_PULSE_PID" 2>/dev/null || true
        local _
        for _ in $(seq 1 50); do
            kill -0 "$PRIVATE_PULSE_PID" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$PRIVATE_PULSE_PID" 2>/dev/null || true
        wait "$PRIVATE_PULSE_PID" 2>/dev/null || true
        PRIVATE_PULSE_PID=""
    fi
}
