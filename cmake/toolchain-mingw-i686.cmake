# Cross build for 32-bit Windows (PE32, i386) with mingw-w64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TOLDEX_MINGW_TRIPLET i686-w64-mingw32)
# Debian's wine32 loader; where the machine cannot run 32-bit programs, the
# runner (wine-run) has qemu-i386 run it.
set(TOLDEX_WINE_LOADER /usr/lib/wine/wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
