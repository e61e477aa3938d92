# Cross-build for 64-bit Windows with Debian's mingw-w64 (posix thread model: std::jthread).
# The programs link statically so they need no DLL beyond the system's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CAPTURE_MINGW_HOST x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${CAPTURE_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CAPTURE_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${CAPTURE_MINGW_HOST}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${CAPTURE_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests run through Wine.
find_program(CAPTURE_WINE NAMES wine64 wine HINTS /usr/lib/wine)
if(CAPTURE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CAPTURE_WINE})
endif()

# FFTW and GoogleTest built for mingw (scripts/windows.sh deps) live under one prefix.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CAPTURE_WINDOWS_DEPS)
if(CAPTURE_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${CAPTURE_WINDOWS_DEPS})
  set(ENV{PKG_CONFIG_LIBDIR} ${CAPTURE_WINDOWS_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
