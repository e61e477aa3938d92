#!/usr/bin/env bash
# Runs the backend tests (PULSE_BACKEND_TESTS) against a private server playing the two tones.
source "$(dirname "$0")/e2e_lib.sh"
e2e_begin pulse_backend

start_server_with_tones
"$PULSE_BACKEND_TESTS" "$@"
