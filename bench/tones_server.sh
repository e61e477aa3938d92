# Sourced by the benchmark scripts that record from a private sound server (CAPTURE_SERVER)
# playing a tone into each device, with $build set to the build directory: starts the server and
# the tones, and leaves $work for the recordings; the server stops and $work goes on exit.
# shellcheck shell=bash
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/private_server.sh"
work=$(mktemp -d)
trap 'private_server_stop; rm -rf "$work"' EXIT
private_server_start "$work/server"
private_server_play "$build/tools/tonegen" 440 1000
sleep 2
