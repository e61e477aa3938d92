#!/usr/bin/env bash
# The scripts' package sets, install messages and compiler choice, run against stand-ins for the
# package tools (dpkg-query, apt-cache, apt-get, rpm, dnf, pacman, brew, sudo), id, pactl, cmake
# and the compilers: nothing is installed or built, and neither root nor network is needed.
# The stand-ins' bodies are shell code, quoted to expand when they run.
# shellcheck disable=SC2016
set -uo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
FAILURES=0

# shellcheck source=scripts/lib.sh
source "$ROOT/scripts/lib.sh"

expect() {
    local description="$1"
    shift
    if "$@"; then
        echo "ok   $description"
    else
        echo "FAIL $description"
        FAILURES=$((FAILURES + 1))
    fi
}

# FILE has no line matching PATTERN.
lacks() {
    ! grep -Eq -- "$2" "$1"
}

# exited STATUS: the last run ended with STATUS; with LINE and FILE, FILE holds LINE exactly.
exited() {
    [ "$STATUS" -eq "$1" ] && { [ $# -eq 1 ] || grep -qxF -- "$2" "$3"; }
}

# stub DIR NAME BODY: an executable shell script NAME in DIR that logs its call to $CALLS.
stub() {
    mkdir -p "$1"
    printf '#!/bin/sh\necho "%s $*" >>"$CALLS"\n%s\n' "$2" "$3" >"$1/$2"
    chmod +x "$1/$2"
}

# The package system of a Debian machine on which nothing is installed, as a user. FAKE_UID=0
# plays root; FAKE_APT_OFFERS ("name=version,...") is what apt-cache knows; FAKE_SERVER=0 makes
# pactl find no sound server. apt-get only records: an install fails, so a script stops there.
DEBIAN="$TMP/debian"
stub "$DEBIAN" dpkg-query 'echo "dpkg-query: no packages found matching $*" >&2; exit 1'
stub "$DEBIAN" id '[ "$1" = -u ] && { echo "${FAKE_UID:-1000}"; exit 0; }; exec /usr/bin/id "$@"'
stub "$DEBIAN" apt-cache 'for name in "$@"; do for offer in $(echo "${FAKE_APT_OFFERS:-}" | tr , " "); do
    [ "${offer%%=*}" = "$name" ] && printf "Package: %s\nVersion: %s\n\n" "$name" "${offer#*=}"
done; done; exit 0'
stub "$DEBIAN" apt-get '[ "$1" = update ]'
stub "$DEBIAN" sudo 'exit 1'
stub "$DEBIAN" pactl '[ "${FAKE_SERVER:-1}" = 1 ]'
stub "$DEBIAN" cmake 'exit 1'

# run_script SCRIPT [VAR=VALUE...]: runs scripts/SCRIPT on the stand-in Debian machine; its
# standard error in $TMP/err, the stand-ins' calls in $TMP/calls, its status in STATUS.
run_script() {
    local script="$1"
    shift
    : >"$TMP/calls"
    env "$@" PATH="$DEBIAN:$PATH" CALLS="$TMP/calls" BUILD_DIR="$TMP/build" \
        bash "$ROOT/scripts/$script" >/dev/null 2>"$TMP/err"
    STATUS=$?
}

# The install line a user is told to run, as the sets name the packages.
apt_line() {
    echo "    sudo apt-get install $*"
}

stopped_before_building() {
    exited 1 && lacks "$TMP/calls" '^cmake' && [ ! -e "$TMP/build" ]
}

names_only() {
    grep -qxF "$1" "$TMP/err" && grep -qxF "missing packages: ${1#    sudo apt-get install }" \
        "$TMP/err"
}

# What each script asks a user for, on a machine without any of it.
build=("${CAPTURE_BUILD_PACKAGES[@]}")
test_set=()
for pkg in "${CAPTURE_TEST_PACKAGES[@]}"; do
    [ "$pkg" = "clang>=16" ] && pkg=CLANG
    test_set+=("$pkg")
done
deb12_clang="clang=1:14.0-55.7,clang-16=1:16.0.6-15,clang-19=1:19.1.7-3"
deb13_clang="clang=1:19.0-63,clang-19=1:19.1.7-3"
# script | environment | packages named (CLANG: the compile check's clang)
cases=(
    "run|FAKE_SERVER=1|${build[*]}"
    "run|FAKE_SERVER=0|${build[*]} ${CAPTURE_SERVER_PACKAGES[*]}"
    "test|FAKE_APT_OFFERS=$deb12_clang|${build[*]} ${test_set[*]/CLANG/clang-19}"
    "test|FAKE_APT_OFFERS=$deb13_clang|${build[*]} ${test_set[*]/CLANG/clang}"
    "test|FAKE_APT_OFFERS=clang=1:14.0-55.7|${build[*]} ${test_set[*]/CLANG/clang}"
    "bench|FAKE_SERVER=1|${build[*]} ${CAPTURE_BENCH_PACKAGES[*]}"
)
for row in "${cases[@]}"; do
    IFS='|' read -r script environment packages <<<"$row"
    # Packages shared by two sets are named once.
    # shellcheck disable=SC2086
    packages=$(printf '%s\n' $packages | awk '!seen[$0]++' | tr '\n' ' ')
    # shellcheck disable=SC2086
    run_script "$script" $environment
    expect "$script ($environment) stops before building, status 1" stopped_before_building
    expect "$script ($environment) names exactly: ${packages% }" names_only \
        "$(apt_line "${packages% }")"
    expect "$script ($environment) neither installs nor asks sudo" lacks "$TMP/calls" \
        "^(apt-get|sudo)"
done

# Recording never asks for what only the tests or the benchmarks need.
run_script run FAKE_SERVER=0
for pkg in libgtest-dev libgmock-dev clang clang-19 libbenchmark-dev libsoxr-dev; do
    expect "run does not name $pkg" lacks "$TMP/err" "(^| )$pkg( |$)"
done

# As root it installs what recording needs, and no more.
run_script run FAKE_SERVER=0 FAKE_UID=0
expect "run as root installs the build and server sets" grep -qxF \
    "apt-get install -y -q --no-install-recommends ${build[*]} ${CAPTURE_SERVER_PACKAGES[*]}" \
    "$TMP/calls"
expect "run as root prints no sudo line" lacks "$TMP/err" sudo

# Every package of every set has a name on each system the scripts know.
has_name() {
    capture_package_name "$1" "$2" >/dev/null
}
for pkg in "${CAPTURE_BUILD_PACKAGES[@]}" "${CAPTURE_SERVER_PACKAGES[@]}" \
    "${CAPTURE_TEST_PACKAGES[@]}" "${CAPTURE_BENCH_PACKAGES[@]}" \
    "${CAPTURE_FFMPEG_BENCH_PACKAGES[@]}" "${CAPTURE_PEERS_BENCH_PACKAGES[@]}"; do
    for family in fedora arch homebrew; do
        expect "$pkg has a $family name" has_name "$family" "$pkg"
    done
done

# A machine with only the commands below on PATH: the stand-ins in $1 and a few real tools.
isolated_bin() {
    local bin="$1" tool
    mkdir -p "$bin"
    for tool in dirname mktemp rm cat sed sort grep tr; do
        ln -sf "$(command -v "$tool")" "$bin/$tool"
    done
    stub "$bin" id '[ "$1" = -u ] && echo "${FAKE_UID:-1000}"'
}

# in_isolation BIN COMMANDS: runs COMMANDS with lib.sh sourced and only BIN on PATH; standard
# error in $TMP/err, standard output in $TMP/out, status in STATUS.
in_isolation() {
    : >"$TMP/calls"
    env -i PATH="$1" CALLS="$TMP/calls" FAKE_APT_OFFERS="${FAKE_APT_OFFERS:-}" \
        "$BASH" -c "set -eu; source '$ROOT/scripts/lib.sh'; $2" >"$TMP/out" 2>"$TMP/err"
    STATUS=$?
}

# Other systems: the user is told the command in that system's names, each package once.
# family | stand-ins | install line for libpulse-dev pulseaudio-utils libgtest-dev libgmock-dev g++
families=(
    "fedora|rpm dnf|    sudo dnf install pulseaudio-libs-devel pulseaudio-utils gtest-devel gmock-devel gcc-c++"
    "arch|pacman|    sudo pacman -S --needed libpulse gtest gcc"
    "homebrew|brew|    brew install googletest"
)
for row in "${families[@]}"; do
    IFS='|' read -r family tools line <<<"$row"
    bin="$TMP/$family/bin"
    isolated_bin "$bin"
    for tool in $tools; do
        stub "$bin" "$tool" 'exit 1'
    done
    in_isolation "$bin" "ensure_packages libpulse-dev pulseaudio-utils libgtest-dev libgmock-dev g++"
    expect "$family: status 1 and the line '$line'" exited 1 "$line" "$TMP/err"
done

# The compiler: the default one when it builds C++23 with <expected>, else the newest installed
# fallback, else what to install. Each stand-in compiler either builds or fails.
# case | compilers that build | compilers that fail | environment | expected: the CXX chosen, or
# "error:" and part of the message
compilers=(
    "default works|c++ g++-13|||CXX="
    "old default, newer g++|g++-13 g++-12 clang++-18|c++ g++||CXX=g++-13"
    "old default, only clang|clang++-17|c++ g++ clang++ clang++-14||CXX=clang++-17"
    "none, apt offers g++-12 and g++-13||c++ g++|FAKE_APT_OFFERS=g++-12=12.2.0,g++-13=13.1.0|error:    sudo apt-get install g++-13"
    "CXX set and too old|g++-13|c++ g++-11|CXX=g++-11|error:CXX=g++-11 cannot build"
    "cached compiler too old|g++-14|c++ g++-11|CACHE=g++-11|CXX=g++-14"
)
for row in "${compilers[@]}"; do
    IFS='|' read -r name good bad environment expected <<<"$row"
    bin="$TMP/cxx-${name// /-}"
    isolated_bin "$bin"
    stub "$bin" dpkg-query 'exit 1'
    cp "$DEBIAN/apt-cache" "$bin/apt-cache"
    stub "$bin" apt-get '[ "$1" = update ]'
    for compiler in $good; do
        stub "$bin" "$compiler" 'exit 0'
    done
    for compiler in $bad; do
        stub "$bin" "$compiler" 'exit 1'
    done
    dir="$TMP/build-${name// /-}"
    mkdir -p "$dir"
    setup=""
    case "$environment" in
        CXX=*) setup="export $environment;" ;;
        CACHE=*)
            printf 'CMAKE_CXX_COMPILER:FILEPATH=%s\n' "${environment#CACHE=}" >"$dir/CMakeCache.txt"
            ;;
        FAKE_APT_OFFERS=*) export FAKE_APT_OFFERS="${environment#FAKE_APT_OFFERS=}" ;;
    esac
    in_isolation "$bin" "$setup capture_choose_cxx '$dir'; echo \"CXX=\${CXX:-}\""
    unset FAKE_APT_OFFERS
    case "$expected" in
        CXX=*)
            expect "compiler, $name: $expected" exited 0 "$expected" "$TMP/out"
            ;;
        error:*)
            expect "compiler, $name: status 1 and '${expected#error:}'" exited 1
            expect "compiler, $name: says '${expected#error:}'" grep -qF -- "${expected#error:}" \
                "$TMP/err"
            ;;
    esac
    if [ "$environment" = CACHE=g++-11 ]; then
        expect "compiler, $name: the stale cache is gone" test ! -e "$dir/CMakeCache.txt"
    fi
done

if [ "$FAILURES" -ne 0 ]; then
    echo "$FAILURES check(s) failed"
    exit 1
fi
