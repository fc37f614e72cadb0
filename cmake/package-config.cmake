# Read by cpack when it makes a package (CPACK_PROJECT_CONFIG_FILE): what the
# build found out, which CPack's configuration could not yet know.
if(CPACK_GENERATOR STREQUAL "DEB")
  if(NOT CPACK_TOLDEX_DEBIAN_DEPENDS)
    message(FATAL_ERROR "the Debian package is made by the package-linux preset (scripts/package), "
                        "whose build finds its dependencies")
  endif()
  file(READ ${CPACK_TOLDEX_DEBIAN_DEPENDS} CPACK_DEBIAN_PACKAGE_DEPENDS)
endif()
