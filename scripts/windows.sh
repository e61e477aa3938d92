#!/usr/bin/env bash
# The Windows build, cross-compiled with mingw-w64 and checked under Wine.
#
#   scripts/windows.sh deps    install the toolchain and Wine; build FFTW and GoogleTest for
#                              mingw into the cache (skipped when already there)
#   scripts/windows.sh test    deps, then cross-build and run the unit tests under Wine
#   scripts/windows.sh e2e     deps, cross-build, then record under Wine against a private
#                              PulseAudio server (tests/windows/wine_e2e.sh)
#   scripts/windows.sh wine10  e2e under Wine 10 (it has loopback capture), installed in a
#                              debootstrapped Debian 13 tree in the cache (as root; ~2 GB)
#   scripts/windows.sh all     test, e2e (Wine 8: the microphone path) and wine10 (both tracks)
#
# Environment: BUILD_DIR (default build-windows), CMAKE_BUILD_TYPE (default Release, at -O2:
# without debug information the objects compile about a quarter faster and link much faster;
# mingw's GCC 12 at -O3 warns falsely about std::string's copies, -Wrestrict),
# CAPTURE_WINDOWS_CACHE (where FFTW, GoogleTest and the Wine prefix live; default .cache/windows
# in the checkout), CAPTURE_WERROR=ON.
#
# Each Wine recording of the end-to-end runs (tests/windows/wine_e2e.sh) that fails is run once
# more and must then pass.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

WIN_HOST=x86_64-w64-mingw32
WIN_CACHE="${CAPTURE_WINDOWS_CACHE:-$CAPTURE_ROOT/.cache/windows}"
WIN_PREFIX="$WIN_CACHE/mingw"
WIN_BUILD="${BUILD_DIR:-$CAPTURE_ROOT/build-windows}"
export WINEPREFIX="$WIN_CACHE/wine"
# Debian's wine64 package without its recommends keeps wine64 and wineserver here.
export PATH="$PATH:/usr/lib/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="


log() { echo "[windows] $*" >&2; }

# apt-get source needs the deb-src entry of the archive the machine already uses.
ensure_deb_src() {
    if apt-get source --print-uris fftw3 >/dev/null 2>&1; then
        return 0
    fi
    local list=/etc/apt/sources.list.d/capture-deb-src.sources
    log "adding $list"
    local uris suites
    uris=$(grep -h '^URIs:' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1 | cut -d' ' -f2-)
    suites=$(grep -h '^Suites:' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1 | cut -d' ' -f2-)
    cat >"$list" <<EOF
Types: deb-src
URIs: ${uris:-http://deb.debian.org/debian}
Suites: ${suites:-bookworm}
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    apt-get update -q >&2
}

# FFTW for Windows, from Debian's own source package, slimmed to what the converter uses: the
# single-precision library with its SSE2 codelets (every x86-64 processor has them), built alone
# (no tools, test bench or documentation) and tuned for no particular processor (FFTW's default
# -mtune=native would tune it for the build machine).
build_fftw() {
    if [ -f "$WIN_PREFIX/lib/libfftw3f.a" ]; then
        return 0
    fi
    ensure_deb_src
    local src="$WIN_CACHE/fftw-src"
    rm -rf "$src" && mkdir -p "$src"
    log "fetching Debian's fftw3 source"
    (cd "$src" && apt-get source -q --download-only fftw3 >&2 &&
        dpkg-source -x --skip-patches ./fftw3_*.dsc tree >&2)
    log "building FFTW for $WIN_HOST"
    local build="$src/build" dir
    mkdir -p "$build"
    (cd "$build" && nice -n 10 ../tree/configure --host="$WIN_HOST" --prefix="$WIN_PREFIX" \
        CC="$WIN_HOST-gcc-posix" CFLAGS="-O2 -fomit-frame-pointer -fstrict-aliasing" \
        --enable-float --enable-sse2 --disable-fortran --disable-threads --disable-openmp \
        --disable-shared --enable-static --disable-doc --disable-dependency-tracking \
        --with-our-malloc >&2 &&
        for dir in support kernel simd-support dft rdft reodft api; do
            nice -n 10 make -j2 -C "$dir" >&2 || exit 1
        done &&
        nice -n 10 make -j2 install-libLTLIBRARIES install-pkgconfigDATA >&2 &&
        make -C api install-includeHEADERS >&2)
    rm -rf "$src"
}

# GoogleTest for Windows, from the sources Debian ships.
build_gtest() {
    if [ -f "$WIN_PREFIX/lib/cmake/GTest/GTestConfig.cmake" ]; then
        return 0
    fi
    log "building GoogleTest for $WIN_HOST"
    local build="$WIN_CACHE/gtest-build"
    rm -rf "$build"
    cmake -S /usr/src/googletest -B "$build" \
        -DCMAKE_TOOLCHAIN_FILE="$CAPTURE_ROOT/cmake/mingw-w64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$WIN_PREFIX" -Dgtest_disable_pthreads=OFF >&2
    nice -n 10 cmake --build "$build" -j2 >&2
    cmake --install "$build" >&2
    rm -rf "$build"
}

# CLI11 and nlohmann-json are header-only: the system's copies (and their relocatable CMake
# packages) serve the cross-build from the prefix, without the host's other headers.
stage_header_libraries() {
    local dir
    for dir in CLI nlohmann; do
        [ -d "$WIN_PREFIX/include/$dir" ] || cp -a "/usr/include/$dir" "$WIN_PREFIX/include/"
    done
    mkdir -p "$WIN_PREFIX/share/cmake"
    for dir in CLI11 nlohmann_json; do
        [ -d "$WIN_PREFIX/share/cmake/$dir" ] || cp -a "/usr/share/cmake/$dir" "$WIN_PREFIX/share/cmake/"
    done
}

# A Wine prefix made once; the first start takes a few seconds.
ensure_wine_prefix() {
    if [ -f "$WINEPREFIX/system.reg" ]; then
        return 0
    fi
    log "creating the Wine prefix $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wine64 wineboot -i >&2
    wineserver -w
}

deps() {
    ensure_packages "${CAPTURE_BUILD_PACKAGES[@]}" "${CAPTURE_SERVER_PACKAGES[@]}" \
        "${CAPTURE_WINDOWS_PACKAGES[@]}"
    mkdir -p "$WIN_CACHE"
    build_fftw
    build_gtest
    stage_header_libraries
    ensure_wine_prefix
}

cross_build() {
    cmake -S "$CAPTURE_ROOT" -B "$WIN_BUILD" \
        -DCMAKE_TOOLCHAIN_FILE="$CAPTURE_ROOT/cmake/mingw-w64.cmake" \
        -DCAPTURE_WINDOWS_DEPS="$WIN_PREFIX" \
        -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-Release}" \
        -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
        -DCAPTURE_WERROR="${CAPTURE_WERROR:-OFF}"
    nice -n 10 cmake --build "$WIN_BUILD" -j2
}

# The native checker and tone source the end-to-end run needs beside the Windows programs.
native_tools() {
    NATIVE_TOOLS="${NATIVE_BUILD_DIR:-$CAPTURE_ROOT/build-windows-native}"
    cmake -S "$CAPTURE_ROOT" -B "$NATIVE_TOOLS" -DCMAKE_BUILD_TYPE=Release \
        -DCAPTURE_BUILD_TESTS=OFF >/dev/null
    nice -n 10 cmake --build "$NATIVE_TOOLS" -j2 --target wavcheck tonegen >/dev/null
}

run_e2e() {
    native_tools
    WIN_BUILD="$WIN_BUILD" WAVCHECK="$NATIVE_TOOLS/tools/wavcheck" \
        TONEGEN="$NATIVE_TOOLS/tools/tonegen" WORK="$WIN_BUILD/e2e-work" \
        "$CAPTURE_ROOT/tests/windows/wine_e2e.sh"
}

# Wine 10 (loopback capture) from Debian 13's archive, in a minimal trixie tree kept in the cache.
TRIXIE_ROOT="$WIN_CACHE/trixie"
ensure_trixie_wine() {
    if [ -x "$TRIXIE_ROOT/usr/lib/wine/wine64" ]; then
        return 0
    fi
    ensure_packages debootstrap
    local mirror
    mirror=$(grep -h '^URIs:' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1 | cut -d' ' -f2)
    log "building a trixie tree with Wine in $TRIXIE_ROOT (a few minutes)"
    [ -d "$TRIXIE_ROOT/usr" ] ||
        nice -n 10 debootstrap --variant=minbase trixie "$TRIXIE_ROOT" "${mirror:-http://deb.debian.org/debian}" >&2
    chroot "$TRIXIE_ROOT" /usr/bin/env DEBIAN_FRONTEND=noninteractive apt-get update -q >&2
    chroot "$TRIXIE_ROOT" /usr/bin/env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -q --no-install-recommends wine64 libpulse0 >&2
}

# The same end-to-end run under the trixie tree's Wine, which sees the build and its work
# directory at the same paths, and /tmp, where the private server's short socket link lives.
run_e2e_wine10() {
    ensure_trixie_wine
    native_tools
    local mounts=()
    local dir
    for dir in /proc /dev /tmp "$WIN_BUILD"; do
        mkdir -p "$TRIXIE_ROOT$dir"
        mount --bind "$dir" "$TRIXIE_ROOT$dir" && mounts=("$TRIXIE_ROOT$dir" "${mounts[@]}")
    done
    local status=0
    WINE_ROOT="$TRIXIE_ROOT" WIN_BUILD="$WIN_BUILD" WAVCHECK="$NATIVE_TOOLS/tools/wavcheck" \
        TONEGEN="$NATIVE_TOOLS/tools/tonegen" WORK="$WIN_BUILD/e2e-work-wine10" \
        "$CAPTURE_ROOT/tests/windows/wine_e2e.sh" || status=$?
    for dir in "${mounts[@]}"; do umount "$dir"; done
    return "$status"
}

run_tests() {
    ctest --test-dir "$WIN_BUILD" --output-on-failure --timeout 600 -L "${TEST_LABEL:-unit}"
}

case "${1:-test}" in
deps) deps ;;
build) deps && cross_build ;;
test) deps && cross_build && run_tests ;;
e2e) deps && cross_build && run_e2e ;;
wine10) deps && cross_build && run_e2e_wine10 ;;
all)
    deps && cross_build && run_tests && run_e2e && run_e2e_wine10
    ;;
*)
    echo "usage: scripts/windows.sh [deps|build|test|e2e|wine10|all]" >&2
    exit 2
    ;;
esac
