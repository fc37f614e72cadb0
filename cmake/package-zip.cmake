# Run by CPack after it made the packages: writes each zip again with its
# entries in sorted order and the commit's time, since CPack's zip takes the
# files in the order the file system lists them, which differs from one
# machine (or file system) to another. The files already carry the commit's
# time (cmake/package-files.cmake); zip keeps it as local time, so the time
# zone is fixed too.
if(NOT CPACK_GENERATOR STREQUAL "ZIP" OR NOT CPACK_TOLDEX_SOURCE_DATE_EPOCH)
  return()
endif()
get_filename_component(staging ${CPACK_TEMPORARY_INSTALL_DIRECTORY} DIRECTORY)
get_filename_component(top ${CPACK_TEMPORARY_INSTALL_DIRECTORY} NAME)
# Files only: cmake -E tar would take a folder with everything in it.
file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE ${staging} ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*)
list(SORT entries)
string(REPLACE ";" "\n" listed "${entries}")
set(list_file ${staging}/zip-entries.txt)
file(WRITE ${list_file} "${listed}\n")
set(ENV{TZ} UTC)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.zip$")
    file(REMOVE ${package})
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E tar cf ${package} --format=zip
              --files-from=${list_file}
      WORKING_DIRECTORY ${staging}
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "could not write ${package} again")
    endif()
  endif()
endforeach()
