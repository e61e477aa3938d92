# The private sound server of the tests and benchmarks, chosen by CAPTURE_SERVER: "pulse"
# (PulseAudio, the default) or "pipewire" (PipeWire with its PulseAudio-compatible server). Both
# offer the same virtual devices; see private_pulse.sh and private_pipewire.sh.
# shellcheck shell=bash
#
#   private_server_start DIR    start the server with all its files in DIR; exports PULSE_SERVER
#   private_server_play TONEGEN SPEAKER_HZ MIC_HZ
#   private_server_kill         kill the server at once, as a crash would
#   private_server_stop         stop the players and the server (safe to call twice)
#   private_server_mic_module   the index of the module that provides the microphone
#   private_server_add_mic NAME TONEGEN MIC_HZ
#                               a second microphone NAME, in the first one's format, hearing
#                               the microphone's tone (after private_server_play)

# shellcheck source=private_pulse.sh
source "$(dirname "${BASH_SOURCE[0]}")/private_pulse.sh"
# shellcheck source=private_pipewire.sh
source "$(dirname "${BASH_SOURCE[0]}")/private_pipewire.sh"

case "${CAPTURE_SERVER:=pulse}" in
    pulse | pipewire) ;;
    *)
        echo "CAPTURE_SERVER must be pulse or pipewire, not '$CAPTURE_SERVER'" >&2
        return 1
        ;;
esac

private_server_start() { "private_${CAPTURE_SERVER}_start" "$@"; }
private_server_play() { "private_${CAPTURE_SERVER}_play" "$@"; }
private_server_kill() { "private_${CAPTURE_SERVER}_kill"; }
private_server_add_mic() { "private_${CAPTURE_SERVER}_add_mic" "$@"; }
private_server_stop() { "private_${CAPTURE_SERVER}_stop"; }

private_server_mic_module() {
    pactl list short modules | awk -F '\t' '$3 ~ /(^| )source_name=mic( |$)/ { print $1 }'
}
