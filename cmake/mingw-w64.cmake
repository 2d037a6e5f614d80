# The Windows build of vantry-cli (scripts/build-windows): the dependency toolchain, one static
# executable per program, and Wine to run the tests and the test discovery.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-deps.cmake)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# curl's zlib as a static library too: the import library would make the program need a
# zlib1.dll that Windows does not have (Debian's Wine ships one, so no test under Wine sees it).
set(ZLIB_USE_STATIC_LIBS ON)
# A build directory configured before that keeps the import library in its cache.
if(ZLIB_LIBRARY_RELEASE MATCHES "\\.dll\\.a$")
  unset(ZLIB_LIBRARY_RELEASE CACHE)
endif()
# Debian's wine64 package installs its 64-bit loader outside PATH.
find_program(VANTRY_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT VANTRY_WINE)
  find_program(VANTRY_WINE NAMES wine64 wine)
endif()
if(VANTRY_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VANTRY_WINE})
endif()
