# What makes two builds of one commit byte-identical, wherever and whenever
# they run: no build folder in the binaries, no link time in Windows files,
# and one date (SOURCE_DATE_EPOCH, the commit's time) for everything that
# needs a date: the driver's "compiled on" line (GCC reads the variable for
# __DATE__ and __TIME__), the man pages and the files in the packages.

# The time the date comes from: SOURCE_DATE_EPOCH when the caller sets it,
# else the commit's own time, else none (then builds keep today's date).
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(TOLDEX_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE TOLDEX_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET RESULT_VARIABLE git_status)
    if(NOT git_status EQUAL 0)
      set(TOLDEX_SOURCE_DATE_EPOCH "")
    endif()
  endif()
endif()

# The commit's date (or today's, without one) in `format` (string(TIMESTAMP)'s
# form, UTC), for the pages and files that carry a date.
function(toldex_source_date out format)
  if(TOLDEX_SOURCE_DATE_EPOCH)
    set(saved "$ENV{SOURCE_DATE_EPOCH}")
    set(ENV{SOURCE_DATE_EPOCH} ${TOLDEX_SOURCE_DATE_EPOCH})
    string(TIMESTAMP date "${format}" UTC)
    set(ENV{SOURCE_DATE_EPOCH} "${saved}")
  else()
    string(TIMESTAMP date "${format}" UTC)
  endif()
  set(${out} "${date}" PARENT_SCOPE)
endfunction()

# Source and build folders as they appear in __FILE__ and debug information:
# relative in the packages' builds; absolute elsewhere, where a debugger or a
# sanitizer's report should find the sources from anywhere.
if(TOLDEX_PACKAGE)
  add_compile_options(
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
    -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
endif()
if(WIN32)
  # The PE header's link time would differ from build to build.
  add_link_options(-Wl,--no-insert-timestamp)
endif()

# A build made for the packages compiles with that date in the compiler's
# environment, so that its binaries do not depend on who exported what.
if(TOLDEX_PACKAGE AND TOLDEX_SOURCE_DATE_EPOCH)
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${TOLDEX_SOURCE_DATE_EPOCH})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${TOLDEX_SOURCE_DATE_EPOCH})
endif()

# The build folder would otherwise sit in the programs' library search path
# until installing rewrites it, and its length would stay in the file as
# padding: such a build links with the installed search path from the start.
if(TOLDEX_PACKAGE)
  set(CMAKE_BUILD_WITH_INSTALL_RPATH ON)
endif()
