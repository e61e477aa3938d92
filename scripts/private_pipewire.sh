# A private PipeWire (with WirePlumber and its PulseAudio-compatible server) with a virtual
# speaker and a virtual microphone, for recording without sound hardware or a desktop session.
# The same shape as private_pulse.sh, so that every user of one can run on the other.
# shellcheck shell=bash
#
#   private_pipewire_start DIR  start the daemons with all their files in DIR; exports
#                               PULSE_SERVER
#   private_pipewire_play TONEGEN SPEAKER_HZ MIC_HZ
#                               play a tone into each virtual device
#   private_pipewire_add_mic NAME TONEGEN MIC_HZ
#                               a second microphone hearing the microphone's tone
#   private_pipewire_kill       kill the server at once (SIGKILL), as a crash would
#   private_pipewire_stop       stop the players and the daemons (safe to call twice)
#
# Devices: sink "speaker" (float32le 48000 Hz stereo), the default sink, whose monitor is what
# "the machine plays"; source "mic", the default source, a pipe source in the format that
# MIC_FORMAT (s16le), MIC_RATE (44100) and MIC_CHANNELS (2) name, fed from a FIFO. PipeWire's null
# sinks are always float32 and its remapped sources take the graph's rate, so only a pipe source
# gives a true 16-bit or 44.1 kHz microphone. The null sink keeps real time by itself: no
# low-latency player is needed (one would shrink the whole graph's quantum).
#
# Runs as root without systemd: a session bus of its own (WirePlumber exits without one) and
# private XDG directories, so the defaults WirePlumber saves never outlive the run.

PRIVATE_PIPEWIRE_PIDS=()  # dbus-daemon, pipewire, wireplumber, pipewire-pulse, in start order
PRIVATE_PIPEWIRE_PLAYERS=()
PRIVATE_PIPEWIRE_DIR=""

# private_pipewire_wait SECONDS COMMAND...: true once COMMAND succeeds, polling every 50 ms.
private_pipewire_wait() {
    local tries=$(($1 * 20))
    shift
    while [ "$tries" -gt 0 ]; do
        "$@" >/dev/null 2>&1 && return 0
        tries=$((tries - 1))
        sleep 0.05
    done
    return 1
}

private_pipewire_alive() {
    local pid
    for pid in "${PRIVATE_PIPEWIRE_PIDS[@]}"; do
        kill -0 "$pid" 2>/dev/null || return 1
    done
}

private_pipewire_has_session_manager() {
    pactl list short clients | grep -q wireplumber
}

private_pipewire_start() {
    private_short_path "$1" || return 1
    local dir="$PRIVATE_SHORT_PATH"
    PRIVATE_PIPEWIRE_DIR="$dir"
    rm -rf "$dir/runtime" "$dir/state"
    mkdir -p "$dir/runtime" "$dir/state" "$dir/config"
    chmod 700 "$dir/runtime"
    # Each daemon is started from this shell, so that it is this shell's child and reaped here.
    export XDG_RUNTIME_DIR="$dir/runtime" XDG_STATE_HOME="$dir/state" XDG_CONFIG_HOME="$dir/config"
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/runtime/bus"
    export PULSE_SERVER="unix:$dir/runtime/pulse/native"
    unset PIPEWIRE_REMOTE
    dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile \
        >"$dir/dbus.log" 2>&1 &
    PRIVATE_PIPEWIRE_PIDS=($!)
    pipewire >"$dir/pipewire.log" 2>&1 &
    PRIVATE_PIPEWIRE_PIDS+=($!)
    if private_pipewire_wait 10 test -S "$dir/runtime/pipewire-0"; then
        wireplumber >"$dir/wireplumber.log" 2>&1 &
        PRIVATE_PIPEWIRE_PIDS+=($!)
        pipewire-pulse >"$dir/pipewire-pulse.log" 2>&1 &
        PRIVATE_PIPEWIRE_PIDS+=($!)
        if private_pipewire_wait 10 pactl info &&
            private_pipewire_wait 10 private_pipewire_has_session_manager &&
            private_pipewire_alive && private_pipewire_devices; then
            return 0
        fi
    fi
    echo "private PipeWire did not start; its logs:" >&2
    tail -n 20 "$dir"/*.log >&2
    private_pipewire_stop
    return 1
}

private_pipewire_devices() {
    local mic=("format=${MIC_FORMAT:-s16le}" "rate=${MIC_RATE:-44100}"
        "channels=${MIC_CHANNELS:-2}")
    pactl load-module module-null-sink sink_name=speaker format=float32le rate=48000 channels=2 \
        >/dev/null &&
        pactl load-module module-pipe-source source_name=mic file="$PRIVATE_PIPEWIRE_DIR/mic.fifo" \
            "${mic[@]}" >/dev/null &&
        pactl set-default-sink speaker && pactl set-default-source mic
}

# Plays a tone through a player with a large buffer (it never runs dry), and writes the
# microphone's tone into its FIFO, which paces the writer.
private_pipewire_play() {
    local tonegen="$1" speaker_hz="$2" mic_hz="$3"
    "$tonegen" "$speaker_hz" 48000 2 f32 0.5 |
        pacat --playback --device=speaker --raw --format=float32le --rate=48000 --channels=2 \
            --latency-msec=1000 --client-name=tone >/dev/null 2>&1 &
    PRIVATE_PIPEWIRE_PLAYERS+=($!)
    local gen_format=s16
    case "${MIC_FORMAT:-s16le}" in
        float32le) gen_format=f32 ;;
        s16le) gen_format=s16 ;;
        *)
            echo "private_pipewire_play: no tone for a ${MIC_FORMAT} microphone" >&2
            return 1
            ;;
    esac
    "$tonegen" "$mic_hz" "${MIC_RATE:-44100}" "${MIC_CHANNELS:-2}" "$gen_format" 0.5 \
        >"$PRIVATE_PIPEWIRE_DIR/mic.fifo" 2>/dev/null &
    PRIVATE_PIPEWIRE_PLAYERS+=($!)
}

# private_pipewire_add_mic NAME TONEGEN MIC_HZ: another pipe source in the microphone's format,
# with the tone written into its own FIFO.
private_pipewire_add_mic() {
    local name="$1" tonegen="$2" mic_hz="$3" gen_format=s16
    [ "${MIC_FORMAT:-s16le}" = float32le ] && gen_format=f32
    pactl load-module module-pipe-source source_name="$name" \
        file="$PRIVATE_PIPEWIRE_DIR/$name.fifo" "format=${MIC_FORMAT:-s16le}" \
        "rate=${MIC_RATE:-44100}" "channels=${MIC_CHANNELS:-2}" >/dev/null || return 1
    "$tonegen" "$mic_hz" "${MIC_RATE:-44100}" "${MIC_CHANNELS:-2}" "$gen_format" 0.5 \
        >"$PRIVATE_PIPEWIRE_DIR/$name.fifo" 2>/dev/null &
    PRIVATE_PIPEWIRE_PLAYERS+=($!)
}

# Kills the core, then the session manager and the pulse server; the session bus stays. The core
# goes first, as in a crash of the server: a client's connection to it breaks at once, whereas
# killing the pulse server first would take its devices away before that, as an unplug would.
private_pipewire_kill() {
    local i
    for ((i = 1; i < ${#PRIVATE_PIPEWIRE_PIDS[@]}; i++)); do
        kill -KILL "${PRIVATE_PIPEWIRE_PIDS[i]}" 2>/dev/null || true
        wait "${PRIVATE_PIPEWIRE_PIDS[i]}" 2>/dev/null || true
    done
}

private_pipewire_stop() {
    local pid
    for pid in "${PRIVATE_PIPEWIRE_PLAYERS[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${PRIVATE_PIPEWIRE_PLAYERS[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    PRIVATE_PIPEWIRE_PLAYERS=()
    # Reverse start order: the pulse server and the session manager before the core, the bus
    # last.
    local i _
    for ((i = ${#PRIVATE_PIPEWIRE_PIDS[@]} - 1; i >= 0; i--)); do
        pid="${PRIVATE_PIPEWIRE_PIDS[i]}"
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 1 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    PRIVATE_PIPEWIRE_PIDS=()
}
