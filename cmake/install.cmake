# `cmake --install`: both programs, the public library with its headers, a CMake package
# (find_package(capture) → capture::capture), a pkg-config file and the man page.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS capture_recorder capture_test RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS capture_public EXPORT captureTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/capture/recorder.hpp include/capture/log.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/capture)

set(CAPTURE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/capture)
install(EXPORT captureTargets NAMESPACE capture:: DESTINATION ${CAPTURE_CMAKE_DIR})
configure_package_config_file(cmake/captureConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/captureConfig.cmake INSTALL_DESTINATION ${CAPTURE_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/captureConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/captureConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/captureConfigVersion.cmake DESTINATION ${CAPTURE_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place, so `cmake --install --prefix` works.
file(RELATIVE_PATH CAPTURE_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(cmake/capture.pc.in ${CMAKE_CURRENT_BINARY_DIR}/capture.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/capture.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES man/capture.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
