# The Debian package's dependencies, from what its binaries link: runs
# dpkg-shlibdeps on them in the build folder and writes the Depends line's
# value to OUTPUT. Called as a build step with -DOUTPUT= -DPRIVATE_DIR=
# -DBINARIES= (a list).
#
# CPack could run the same scan itself, but it then also adds ldconfig calls
# to the package's scripts for any library under /usr/lib, which the private
# folder /usr/lib/toldex does not need (and lintian warns of).
get_filename_component(work ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${work}/debian)
file(WRITE ${work}/debian/control "Source: toldex\n\nPackage: toldex\nArchitecture: any\n")
set(arguments)
foreach(binary IN LISTS BINARIES)
  list(APPEND arguments -e${binary})
endforeach()
execute_process(COMMAND dpkg-shlibdeps -O -l${PRIVATE_DIR} ${arguments}
  WORKING_DIRECTORY ${work}
  OUTPUT_VARIABLE found ERROR_VARIABLE warnings RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dpkg-shlibdeps failed:\n${warnings}")
endif()
if(NOT found MATCHES "shlibs:Depends=([^\n]*)")
  message(FATAL_ERROR "dpkg-shlibdeps gave no dependencies: ${found}")
endif()
file(WRITE ${OUTPUT} "${CMAKE_MATCH_1}")
