# Shared by the project's scripts: the packages each purpose needs and their installation, the
# choice of C++ compiler, and the CMake build.
# shellcheck shell=bash
# The package sets are read by the scripts that source this file.
# shellcheck disable=SC2034
#
# Also runs under macOS's bash 3.2: no associative arrays, no empty "${array[@]}" under set -u.

CAPTURE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Package sets by purpose, in Debian's names (other systems' names: CAPTURE_PACKAGE_NAMES below).
# Each script asks for the sets its job needs; a new package goes into the one set whose purpose
# needs it, and gets a row in CAPTURE_PACKAGE_NAMES.

# Building the library and the programs, and recording with them (the echo cancellers:
# WebRTC's audio processing of the 0.3 interface, speexdsp where that is not offered).
CAPTURE_BUILD_PACKAGES=(cmake g++ make pkg-config libfftw3-dev libpulse-dev libpipewire-0.3-dev libcli11-dev
    nlohmann-json3-dev libflac-dev libopus-dev libogg-dev libopusenc-dev libwebrtc-audio-processing-dev
    libspeexdsp-dev)
# The private virtual server scripts/run starts when no sound server is reachable.
CAPTURE_SERVER_PACKAGES=(pulseaudio pulseaudio-utils)
# The private PipeWire (scripts/private_pipewire.sh): the core, its pulse server, WirePlumber and
# the session bus WirePlumber needs.
CAPTURE_PIPEWIRE_PACKAGES=(pipewire pipewire-pulse wireplumber dbus)
# What the tests add: GoogleTest; the clang that parses the macOS backends ("clang>=16": an
# installed clang 16 or later, else the newest the system offers); the private servers (PulseAudio
# and PipeWire) and the tools the end-to-end tests drive (python3 reads the recorder's JSON
# and 16-bit files; sox: an independent reader of the recorded files; flac, opus-tools (opusdec)
# and ffmpeg read the FLAC and Opus files back, libopusfile the unit tests' Opus files; espeak-ng:
# the voices of the echo cancellation scenario).
CAPTURE_TEST_PACKAGES=(libgtest-dev libgmock-dev "clang>=16" pulseaudio pulseaudio-utils python3 sox
    flac opus-tools ffmpeg libopusfile-dev espeak-ng "${CAPTURE_PIPEWIRE_PACKAGES[@]}")
# The macOS check (tests/compile) adds LLVM's libc++ 16, the release Xcode 15's library follows,
# and the other macOS architecture's C headers (both arm64 and x86_64 are checked).
CAPTURE_TEST_PACKAGES+=(libc++-16-dev)
case "$(uname -m)" in
    x86_64) CAPTURE_TEST_PACKAGES+=(libc6-dev-arm64-cross) ;;
    aarch64 | arm64) CAPTURE_TEST_PACKAGES+=(libc6-dev-amd64-cross) ;;
esac
# What the benchmark programs add: Google Benchmark and the two peer converters.
CAPTURE_BENCH_PACKAGES=(libbenchmark-dev libsoxr-dev libsamplerate0-dev)
# What bench/cpu_vs_ffmpeg.sh adds: the program it compares with, and GNU time to measure both.
CAPTURE_FFMPEG_BENCH_PACKAGES=(ffmpeg time)
# What bench/cpu_vs_peers.sh adds: the peers it compares with (ffmpeg, parec and PipeWire's
# pw-record) and GNU time.
CAPTURE_PEERS_BENCH_PACKAGES=(ffmpeg time pulseaudio-utils pipewire-bin)
# What scripts/windows.sh adds: the mingw-w64 cross compiler, Wine to run its programs, and what
# builds FFTW and GoogleTest for it from Debian's sources (apt-get source, /usr/src/googletest).
CAPTURE_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine64 dpkg-dev googletest)

# Each package's names: Debian and Ubuntu (apt), Fedora (dnf), Arch (pacman), macOS (Homebrew).
# "-": that system needs nothing for it (macOS: Xcode's compiler and make, no PulseAudio and no
# compile check; the macOS backends are compiled for real; Fedora and Arch: PipeWire's pulse
# server cannot sit beside pulseaudio there, so the end-to-end tests run on PipeWire only where
# it is installed already; WebRTC's audio processing: they ship its later interface, which the
# recorder does not take, and speexdsp cancels the echo there).
CAPTURE_PACKAGE_NAMES=(
    "cmake               cmake                  cmake          cmake"
    "g++                 gcc-c++                gcc            -"
    "make                make                   make           -"
    "pkg-config          pkgconf-pkg-config     pkgconf        pkgconf"
    "libfftw3-dev        fftw-devel             fftw           fftw"
    "libpulse-dev        pulseaudio-libs-devel  libpulse       -"
    "libpipewire-0.3-dev pipewire-devel         libpipewire    -"
    "libcli11-dev        cli11-devel            cli11          cli11"
    "nlohmann-json3-dev  json-devel             nlohmann-json  nlohmann-json"
    "pulseaudio          pulseaudio             pulseaudio     -"
    "pulseaudio-utils    pulseaudio-utils       libpulse       -"
    "python3             python3                python         python"
    "libgtest-dev        gtest-devel            gtest          googletest"
    "libgmock-dev        gmock-devel            gtest          googletest"
    "clang>=16           clang                  clang          -"
    "libc++-16-dev       -                      -              -"
    "libc6-dev-arm64-cross -                    -              -"
    "libc6-dev-amd64-cross -                    -              -"
    "libbenchmark-dev    google-benchmark-devel benchmark      google-benchmark"
    "libsoxr-dev         soxr-devel             libsoxr        libsoxr"
    "libsamplerate0-dev  libsamplerate-devel    libsamplerate  libsamplerate"
    "ffmpeg              ffmpeg-free            ffmpeg         ffmpeg"
    "time                time                   time           -"
    "g++-mingw-w64-x86-64-posix mingw64-gcc-c++ mingw-w64-gcc  mingw-w64"
    "wine64              wine                   wine           -"
    "dpkg-dev            -                      -              -"
    "googletest          -                      -              -"
    "debootstrap         -                      -              -"
    "pipewire            -                      -              -"
    "pipewire-bin        -                      -              -"
    "pipewire-pulse      -                      -              -"
    "wireplumber         -                      -              -"
    "dbus                -                      -              -"
    "sox                 sox                    sox            -"
    "libflac-dev         flac-devel             flac           flac"
    "libopus-dev         opus-devel             opus           opus"
    "libogg-dev          libogg-devel           libogg         libogg"
    "libopusenc-dev      libopusenc-devel       libopusenc     libopusenc"
    "libopusfile-dev     opusfile-devel         opusfile       opusfile"
    "flac                flac                   flac           flac"
    "opus-tools          opus-tools             opus-tools     opus-tools"
    "libwebrtc-audio-processing-dev -           -              -"
    "libspeexdsp-dev     speexdsp-devel         speexdsp       speexdsp"
    "espeak-ng           espeak-ng              espeak-ng      -"
)

# Prints the package system this machine uses: debian, fedora, arch, homebrew or unknown.
capture_package_family() {
    if command -v dpkg-query >/dev/null; then
        echo debian
    elif command -v rpm >/dev/null && command -v dnf >/dev/null; then
        echo fedora
    elif command -v pacman >/dev/null; then
        echo arch
    elif command -v brew >/dev/null; then
        echo homebrew
    else
        echo unknown
    fi
}

# capture_package_name FAMILY DEBIAN_NAME: prints that package's name in FAMILY ("-" for none);
# fails for a package without a row in CAPTURE_PACKAGE_NAMES.
capture_package_name() {
    local family="$1" wanted="$2" row debian fedora arch homebrew
    for row in "${CAPTURE_PACKAGE_NAMES[@]}"; do
        read -r debian fedora arch homebrew <<<"$row"
        [ "$debian" = "$wanted" ] || continue
        case "$family" in
            debian)
                if [ "$debian" = "clang>=16" ]; then capture_debian_clang; else echo "$debian"; fi
                ;;
            fedora) echo "$fedora" ;;
            arch) echo "$arch" ;;
            homebrew) echo "$homebrew" ;;
            *) return 1 ;;
        esac
        return 0
    done
    return 1
}

# The major number of a Debian version ("1:16.0.6-15" gives 16; 0 when there is none).
capture_major_version() {
    local version="${1#*:}"
    version="${version%%[!0-9]*}"
    echo "${version:-0}"
}

# The clang package for the macOS compile check, which needs clang 16 or later: an installed one,
# else "clang" when the system's default is recent enough (Debian 13, Ubuntu 24.04), else the
# newest clang-N the package manager offers (Debian 12's clang is 14, beside clang-16 and
# clang-19), else "clang" (the compile check then says what it found).
capture_debian_clang() {
    local state name version best="" best_major=0 major
    while read -r state name version; do
        if [ "$state" = installed ] && [[ $name =~ ^clang(-[0-9]+)?$ ]] &&
            [ "$(capture_major_version "$version")" -ge 16 ]; then
            echo "$name"
            return 0
        fi
    done < <(dpkg-query -W -f='${db:Status-Status} ${Package} ${Version}\n' clang 'clang-[0-9]*' \
        2>/dev/null)
    local offered=(clang)
    for major in $(seq 16 30); do
        offered+=("clang-$major")
    done
    while read -r name version; do
        major=$(capture_major_version "$version")
        if [ "$name" = clang ] && [ "$major" -ge 16 ]; then
            echo clang
            return 0
        fi
        if [ "$name" != clang ] && [ "$major" -ge 16 ] && [ "$major" -gt "$best_major" ]; then
            best="$name" best_major="$major"
        fi
    done < <(capture_apt_offers "${offered[@]}")
    echo "${best:-clang}"
}

# Prints "NAME VERSION" for each of the named packages the package manager offers. apt-cache reads
# a name with regular-expression characters (g++-13) as a pattern, so only exact names count.
capture_apt_offers() {
    command -v apt-cache >/dev/null || return 0
    local names=" $* " name=""
    apt-cache show --no-all-versions "$@" 2>/dev/null |
        while read -r field value _; do
            case "$field" in
                Package:) name="$value" ;;
                Version:) case "$names" in *" $name "*) echo "$name $value" ;; esac ;;
            esac
        done
}

# capture_package_installed FAMILY NAME
capture_package_installed() {
    case "$1" in
        debian) dpkg-query -W -f='${Status}' "$2" 2>/dev/null | grep -q "install ok installed" ;;
        fedora) rpm -q --quiet "$2" ;;
        arch) pacman -Q "$2" >/dev/null 2>&1 ;;
        homebrew) brew list --versions "$2" >/dev/null 2>&1 ;;
        *) return 1 ;;
    esac
}

# capture_install_command FAMILY NAME...: the command that installs the named packages.
capture_install_command() {
    local family="$1"
    shift
    local sudo="sudo "
    [ "$(id -u)" -eq 0 ] && sudo=""
    case "$family" in
        debian) echo "${sudo}apt-get install $*" ;;
        fedora) echo "${sudo}dnf install $*" ;;
        arch) echo "${sudo}pacman -S --needed $*" ;;
        homebrew) echo "brew install $*" ;;
    esac
}

# ensure_packages DEBIAN_NAME...: installs whatever of these packages is missing when running as
# root on a Debian system. Elsewhere, when any is missing, it prints the command that installs
# them and exits with status 1. On a system with none of apt, dnf, pacman and Homebrew it checks
# nothing and goes on.
ensure_packages() {
    local family
    family=$(capture_package_family)
    if [ "$family" = unknown ]; then
        echo "cannot check the packages this needs here (no dpkg, rpm, pacman or brew):" \
            "see Requirements in README.md" >&2
        return 0
    fi
    local wanted=" " pkg name missing=()
    for pkg in "$@"; do
        if ! name=$(capture_package_name "$family" "$pkg"); then
            echo "scripts/lib.sh: no row for package $pkg in CAPTURE_PACKAGE_NAMES" >&2
            exit 1
        fi
        case "$wanted" in *" $name "*) continue ;; esac
        wanted+="$name "
        [ "$name" = - ] || capture_package_installed "$family" "$name" || missing+=("$name")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$family" = debian ] && [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
        echo "installing: ${missing[*]}" >&2
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -q >&2
        apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
        return 0
    fi
    echo "missing packages: ${missing[*]}" >&2
    echo "install them with:" >&2
    echo "    $(capture_install_command "$family" "${missing[@]}")" >&2
    if [ "$family" = debian ]; then
        echo "or run this script as root, which installs them." >&2
    fi
    exit 1
}

# Whether COMPILER builds a small C++23 program with <expected>, as the library needs.
capture_cxx_works() {
    local dir status=0
    dir=$(mktemp -d)
    cat >"$dir/check.cpp" <<'EOF'
#include <expected>
#include <string>
static std::expected<int, std::string> half(int value) {
    if (value % 2 != 0) return std::unexpected(std::string("odd"));
    return value / 2;
}
int main() { return half(4).value_or(0) == 2 ? 0 : 1; }
EOF
    # Unquoted: CXX may carry options, as CMake allows.
    # shellcheck disable=SC2086
    $1 -std=c++2b -o "$dir/check" "$dir/check.cpp" >/dev/null 2>&1 || status=1
    rm -rf "$dir"
    return "$status"
}

# Newer compilers to fall back on, newest first, when the default one is too old.
CAPTURE_CXX_FALLBACKS=(g++-16 g++-15 g++-14 g++-13 g++-12 clang++-25 clang++-24 clang++-23
    clang++-22 clang++-21 clang++-20 clang++-19 clang++-18 clang++-17 clang++-16)

# capture_choose_cxx BUILD_DIR: makes sure the C++ compiler CMake takes for BUILD_DIR builds C++23
# with <expected> (GCC 11, Ubuntu 22.04's default, does not). Keeps a configured build's compiler
# when it works; otherwise takes $CXX, else CMake's default (c++, g++, clang++), else the newest
# installed fallback (exported as CXX). Without one it installs g++ (as root on Debian) or says
# which package to install and exits with status 1.
capture_choose_cxx() {
    local dir="$1" compiler
    if [ -f "$dir/CMakeCache.txt" ]; then
        compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt")
        if [ -n "$compiler" ] && capture_cxx_works "$compiler"; then
            return 0
        fi
        # A cache keeps the compiler of its first configure: start it afresh with the new one.
        rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
    fi
    if [ -n "${CXX:-}" ]; then
        capture_cxx_works "$CXX" && return 0
        echo "CXX=$CXX cannot build C++23 with <expected>: it needs GCC 12, Clang 16 or Xcode 15" \
            "or later" >&2
        exit 1
    fi
    local default=""
    for compiler in c++ g++ clang++; do
        if command -v "$compiler" >/dev/null; then
            default="$compiler"
            break
        fi
    done
    if [ -n "$default" ] && capture_cxx_works "$default"; then
        return 0
    fi
    for compiler in "${CAPTURE_CXX_FALLBACKS[@]}"; do
        if command -v "$compiler" >/dev/null && capture_cxx_works "$compiler"; then
            echo "the default C++ compiler (${default:-none}) cannot build C++23 with <expected>:" \
                "building with $compiler" >&2
            export CXX="$compiler"
            return 0
        fi
    done
    capture_install_cxx "$default"
}

# No installed compiler will do: install the newest g++ the system offers (as root on Debian) or
# say what to install, and exit with status 1.
capture_install_cxx() {
    local default="$1" family package="" name version
    family=$(capture_package_family)
    case "$family" in
        debian)
            while read -r name version; do
                [ -z "$package" ] && package="$name"
            done < <(capture_apt_offers g++-16 g++-15 g++-14 g++-13 g++-12 | sort -r -V)
            package="${package:-g++-12}"
            if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
                echo "no installed C++ compiler builds C++23 with <expected>: installing $package" >&2
                export DEBIAN_FRONTEND=noninteractive
                apt-get update -q >&2
                apt-get install -y -q --no-install-recommends "$package" >&2
                export CXX="$package"
                return 0
            fi
            ;;
        fedora) package=gcc-c++ ;;
        arch) package=gcc ;;
    esac
    echo "the C++ compiler (${default:-none found}) cannot build C++23 with <expected>, and no" \
        "newer one is installed: it needs GCC 12, Clang 16 or Xcode 15 or later." >&2
    if [ "$family" = homebrew ]; then
        echo "install Xcode 15 or later, or its command line tools: xcode-select --install" >&2
    elif [ -n "$package" ]; then
        echo "install one with:" >&2
        echo "    $(capture_install_command "$family" "$package")" >&2
    fi
    exit 1
}

# configure_and_build BUILD_DIR [cmake options...]
configure_and_build() {
    local dir="$1"
    shift
    capture_choose_cxx "$dir"
    cmake -S "$CAPTURE_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" "$@"
    cmake --build "$dir" --parallel "$(getconf _NPROCESSORS_ONLN)"
}

# recording_seconds BUILD_DIR: how long that build's capture_test records (CAPTURE_TEST_SECONDS).
recording_seconds() {
    sed -n 's/^CAPTURE_TEST_SECONDS:STRING=//p' "$1/CMakeCache.txt"
}
