# The folders of src/ stand on one another in one order, from the platform
# layer at the bottom to the entry and lifecycle at the top. This check holds
# the layout to it:
#  - every folder library that src/CMakeLists.txt declares names only folders
#    below it as the ones it stands on (STANDS_ON), and
#  - every #include "folder/..." line of a source of src/ names its own folder
#    or one that its folder library stands on.
# So an include that runs back up the road fails here, and so does one that
# takes a header of a folder without saying so in CMake.

cmake_minimum_required(VERSION 3.25)

set(road platform records transport redundancy config addressing access driver)

file(READ ${TOLDEX_SOURCE_DIR}/src/CMakeLists.txt cmake_text)
string(REGEX REPLACE "#[^\n]*" "" cmake_text "${cmake_text}")
string(REGEX MATCHALL "toldex_folder_library\\(([^)]*)\\)" declarations "${cmake_text}")
set(failures "")
set(declared "")
foreach(declaration IN LISTS declarations)
  string(REGEX REPLACE "toldex_folder_library\\(|\\)" "" declaration "${declaration}")
  string(REGEX REPLACE "[ \t\r\n]+" ";" words "${declaration}")
  list(GET words 0 folder)
  list(APPEND declared ${folder})
  list(FIND road ${folder} folder_rank)
  if(folder_rank EQUAL -1)
    string(APPEND failures "src/CMakeLists.txt: folder '${folder}' is not on the road (${road})\n")
    continue()
  endif()
  list(FIND words STANDS_ON at)
  set(stands_on "")
  if(NOT at EQUAL -1)
    math(EXPR at "${at} + 1")
    list(SUBLIST words ${at} -1 stands_on)
  endif()
  foreach(lower IN LISTS stands_on)
    list(FIND road ${lower} lower_rank)
    if(lower_rank EQUAL -1 OR NOT lower_rank LESS folder_rank)
      string(APPEND failures "src/CMakeLists.txt: ${folder} stands on ${lower}, which is not below it\n")
    endif()
  endforeach()
  set(stands_on_${folder} ${stands_on})
endforeach()
foreach(folder IN LISTS road)
  if(NOT folder IN_LIST declared)
    string(APPEND failures "src/CMakeLists.txt: no folder library for ${folder}\n")
  endif()
endforeach()

file(GLOB_RECURSE sources RELATIVE ${TOLDEX_SOURCE_DIR}/src
  ${TOLDEX_SOURCE_DIR}/src/*.h ${TOLDEX_SOURCE_DIR}/src/*.cpp ${TOLDEX_SOURCE_DIR}/src/*.rc)
set(checked 0)
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" folder "${source}")
  # A folder's own subfolders (platform/posix/tools) belong to it; the
  # platform's tool code is a library of its own that the driver never links.
  file(STRINGS ${TOLDEX_SOURCE_DIR}/src/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    if(NOT header MATCHES "/")
      continue()  # beside the including file
    endif()
    string(REGEX MATCH "^[^/]+" target_folder "${header}")
    math(EXPR checked "${checked} + 1")
    if(target_folder STREQUAL folder)
      continue()
    endif()
    if(NOT target_folder IN_LIST road)
      string(APPEND failures "src/${source}: includes \"${header}\", of no folder of src/\n")
    elseif(NOT target_folder IN_LIST stands_on_${folder})
      list(FIND road ${folder} folder_rank)
      list(FIND road ${target_folder} target_rank)
      if(target_rank GREATER folder_rank)
        set(why "runs back up the road")
      else()
        set(why "src/CMakeLists.txt does not say that ${folder} stands on ${target_folder}")
      endif()
      string(APPEND failures "src/${source}: includes \"${header}\": ${why}\n")
    endif()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "The layout of src/ is broken:\n${failures}")
endif()
message(STATUS "${checked} include lines of src/ follow the road ${road}")
