# What `cmake --install` puts where.
#
# Linux (a prefix such as /usr): bin/toldex and bin/plcsim; the driver and the
# host stand-in in lib/toldex/, where toldex looks for the driver when it is
# not beside it; the docs in share/doc/toldex/; the man pages in
# share/man/man1/.
#
# Windows: one folder with TOLDEXDR.DLL, toldex.exe and the stand-in
# QIRPRO.dll side by side (Windows finds a DLL beside the program), a sample
# TOLDEX01.INT and the docs in docs/.
include(GNUInstallDirs)

if(WIN32)
  set(TOLDEX_INSTALL_BIN .)
  set(TOLDEX_INSTALL_LIB .)
  set(TOLDEX_INSTALL_DOC docs)
  set(TOLDEX_INSTALL_SAMPLE .)
else()
  set(TOLDEX_INSTALL_BIN ${CMAKE_INSTALL_BINDIR})
  # Private to the package: no other program links these, so no soname and
  # no multiarch folder (toldex finds the driver at ../lib/toldex).
  set(TOLDEX_INSTALL_LIB lib/toldex)
  set(TOLDEX_INSTALL_DOC ${CMAKE_INSTALL_DATAROOTDIR}/doc/toldex)
  set(TOLDEX_INSTALL_SAMPLE ${TOLDEX_INSTALL_DOC}/examples)
  # toldex links the host stand-in; the driver finds it already loaded.
  set_target_properties(toldex PROPERTIES INSTALL_RPATH "$ORIGIN/../${TOLDEX_INSTALL_LIB}")
endif()

set(TOLDEX_INSTALLED_PROGRAMS toldex)
if(TARGET plcsim)
  list(APPEND TOLDEX_INSTALLED_PROGRAMS plcsim)
endif()
install(TARGETS ${TOLDEX_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${TOLDEX_INSTALL_BIN})
# The import libraries of the DLLs are for linking against them, which no
# user of the package does.
install(TARGETS toldexdr qirpro
  RUNTIME DESTINATION ${TOLDEX_INSTALL_LIB}
  LIBRARY DESTINATION ${TOLDEX_INSTALL_LIB}
  ARCHIVE DESTINATION lib EXCLUDE_FROM_ALL)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/TOLDEX01.INT DESTINATION ${TOLDEX_INSTALL_SAMPLE})
install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${TOLDEX_INSTALL_DOC})
