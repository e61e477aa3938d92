#!/usr/bin/env bash
# How far the clicks test's microphone trails the speaker's monitor on a private server, measured
# without the recorder: one client (tools/delivery_probe) records both while clicks play into the
# speaker, and each stream's clicks are placed on the clock by its least-delayed delivery, and
# again by the server's own timing answers (what the recorder uses on PipeWire).
#
#   CAPTURE_SERVER=pulse|pipewire bash bench/setup_skew.sh BUILD_DIR [SECONDS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: setup_skew.sh BUILD_DIR [SECONDS]}" && pwd)"
seconds="${2:-20}"
work="$build/setup-skew"
source "$here/../scripts/private_server.sh"
source "$here/../tests/e2e/click_devices.sh"

rm -rf "$work"
mkdir -p "$work"
players=()
cleanup() {
    [ "${#players[@]}" -gt 0 ] && kill "${players[@]}" 2>/dev/null
    [ "${#players[@]}" -gt 0 ] && wait "${players[@]}" 2>/dev/null
    private_server_stop
}
trap cleanup EXIT
private_server_start "$work/server"
click_mic clickmic
pactl set-default-source clickmic
click_players "$build/tools/tonegen"
players=("${CLICK_PLAYER_PIDS[@]}")
sleep 2
echo "server: $CAPTURE_SERVER; load: $(uptime | sed 's/.*load average: //')"
# Stream 0 as the recorder takes system audio; 1 the microphone; 2 the monitor in the
# microphone's format, which tells the server's conversion from the microphone's own delay; 3 the
# microphone at the graph's rate.
"$build/tools/delivery_probe" "$seconds" "$work/probe" speaker.monitor:48000:2:f32 \
    clickmic:44100:2:s16 speaker.monitor:44100:2:s16 clickmic:48000:2:s16
python3 "$here/setup_skew.py" "$work/probe" 48000:f32 44100:s16 44100:s16 48000:s16
