#!/usr/bin/env bash
# Installs a built tree into a fresh prefix and builds the example consumer against it, through
# CMake's find_package(capture) and through pkg-config, and a consumer of the free functions
# through pkg-config; then records 5 s with the example on a private server and checks both
# files.
#   tests/install/check_install.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1" && pwd)"
prefix="$build/install-check/prefix"
work="$build/install-check"
rm -rf "$work"
mkdir -p "$work"

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
for file in bin/capture bin/capture_test include/capture/recorder.hpp include/capture/log.hpp \
    share/man/man1/capture.1; do
    [ -e "$prefix/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done

cmake -S "$root/examples" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log"
cmake --build "$work/cmake" >>"$work/cmake.log"
echo "example built with find_package(capture): $work/cmake/record_5s"

pc_dir="$(dirname "$(find "$prefix" -name capture.pc | head -n 1)")"
# shellcheck disable=SC2046
"${CXX:-g++}" -std=c++23 -Wall -Wextra -Werror "$root/examples/record_5s.cpp" -o "$work/record_5s_pc" \
    $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs capture) \
    -Wl,-rpath,"$(PKG_CONFIG_PATH="$pc_dir" pkg-config --variable=libdir capture)"
echo "example built with pkg-config: $work/record_5s_pc"
# shellcheck disable=SC2046
"${CXX:-g++}" -std=c++23 -Wall -Wextra -Werror "$root/tests/install/public_api_consumer.cpp" \
    -o "$work/public_api_consumer" $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs capture) \
    -Wl,-rpath,"$(PKG_CONFIG_PATH="$pc_dir" pkg-config --variable=libdir capture)"
"$work/public_api_consumer"

# shellcheck source=../../scripts/private_pulse.sh
source "$root/scripts/private_pulse.sh"
trap private_pulse_stop EXIT
private_pulse_start "$work/server"
private_pulse_play "$build/tools/tonegen" 440 1000
sleep 1
(cd "$work" && "$work/cmake/record_5s" 2>/dev/null)
"$build/tools/wavcheck" "$work/example-mic.wav" --freq 1000 --seconds 5 --tolerance 0.1
"$build/tools/wavcheck" "$work/example-sys.wav" --freq 440 --seconds 5 --tolerance 0.1
echo "install check: ok"
