# The packages, made by `cpack` in a build of the package presets: a Debian
# package on Linux, a zip on Windows. Both are reproducible: every file in
# them carries the commit's time (cmake/package-files.cmake), directories
# and files have fixed permissions, and the binaries are stripped.
set(CPACK_PACKAGE_NAME toldex)
set(CPACK_PACKAGE_VENDOR "TOLDEX")
set(CPACK_PACKAGE_CONTACT "TOLDEX developers <toldex@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Modbus and J-BUS over TCP/IP driver for SCADA hosts")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_TOLDEX_SOURCE_DATE_EPOCH "${TOLDEX_SOURCE_DATE_EPOCH}")
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-files.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-zip.cmake)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
  set(CPACK_PACKAGE_FILE_NAME toldex-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  # The long description under the summary; CPack indents its lines and
  # marks the empty one as the control file wants.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "TOLDEX is the communication driver that a SCADA or HMI host loads to exchange
process values with PLCs over Modbus TCP or J-BUS over TCP/IP: one
connection per station, coils, inputs, registers, floats and 32-bit integers,
diagnostic counters, and a backup PLC that takes over when the master stops
answering.

This package holds the Linux driver library, the host library stand-in,
toldex, the command-line host that loads the driver as a host does (with a
demo that needs no PLC), and plcsim, a simulator of Modbus TCP PLCs on
loopback.")
  # Dependencies from what the binaries link, found by dpkg-shlibdeps once
  # they are built (cmake/debian-depends.cmake), in the package builds; the
  # host stand-in that toldex links comes with the package itself.
  if(TOLDEX_PACKAGE)
    find_program(TOLDEX_DPKG_SHLIBDEPS dpkg-shlibdeps REQUIRED)
    set(debian_depends ${PROJECT_BINARY_DIR}/debian/depends)
    set(packaged_binaries $<TARGET_FILE:toldexdr> $<TARGET_FILE:qirpro> $<TARGET_FILE:toldex>)
    if(TARGET plcsim)
      list(APPEND packaged_binaries $<TARGET_FILE:plcsim>)
    endif()
    add_custom_command(OUTPUT ${debian_depends}
      COMMAND ${CMAKE_COMMAND} -DOUTPUT=${debian_depends} -DPRIVATE_DIR=${CMAKE_LIBRARY_OUTPUT_DIRECTORY}
              "-DBINARIES=${packaged_binaries}" -P ${PROJECT_SOURCE_DIR}/cmake/debian-depends.cmake
      DEPENDS ${packaged_binaries} ${PROJECT_SOURCE_DIR}/cmake/debian-depends.cmake
      COMMENT "The Debian package's dependencies (dpkg-shlibdeps)"
      VERBATIM)
    add_custom_target(toldex_debian_depends ALL DEPENDS ${debian_depends})
    set(CPACK_TOLDEX_DEBIAN_DEPENDS ${debian_depends})
  endif()
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package-config.cmake)
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

  # What Debian wants in every package's doc folder: the copyright file and
  # a changelog in its own format, compressed without a time stamp.
  toldex_source_date(TOLDEX_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000")
  set(debian_changelog ${PROJECT_BINARY_DIR}/debian/changelog)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian-changelog.in ${debian_changelog} @ONLY)
  add_custom_command(OUTPUT ${debian_changelog}.gz
    COMMAND gzip -9 -n -c ${debian_changelog} > ${debian_changelog}.gz
    DEPENDS ${debian_changelog}
    VERBATIM)
  add_custom_target(toldex_debian_changelog ALL DEPENDS ${debian_changelog}.gz)
  install(FILES ${debian_changelog}.gz DESTINATION ${TOLDEX_INSTALL_DOC} RENAME changelog.gz)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${TOLDEX_INSTALL_DOC})
endif()

include(CPack)
