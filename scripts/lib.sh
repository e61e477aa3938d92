# Shared by the project's scripts: package installation and the CMake build.
# shellcheck shell=bash

CAPTURE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Debian packages the build, the tests and the recording need.
CAPTURE_PACKAGES=(cmake g++ make pkg-config libfftw3-dev libgtest-dev libgmock-dev
    libbenchmark-dev libpulse-dev pulseaudio pulseaudio-utils clang clang-19
    libcli11-dev nlohmann-json3-dev python3)

# Installs whatever of the given packages is missing, when running as root on a Debian system.
# Elsewhere (macOS) it installs nothing and says what to install by hand.
ensure_packages() {
    if ! command -v dpkg-query >/dev/null; then
        echo "not a Debian system: skipping package installation" \
            "(on macOS: xcode-select --install; brew install cmake fftw pkg-config googletest)" >&2
        return 0
    fi
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
        echo "missing packages: ${missing[*]} (install them, or run this script as root)" >&2
        return 1
    fi
    echo "installing: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q >&2
    apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
}

# configure_and_build BUILD_DIR [cmake options...]
configure_and_build() {
    local dir="$1"
    shift
    cmake -S "$CAPTURE_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" "$@"
    cmake --build "$dir" --parallel "$(getconf _NPROCESSORS_ONLN)"
}
