# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (POSIX threads): the toolchain the
# libraries of the Windows build are built with (scripts/windows-deps). VANTRY_WINDOWS_PREFIX is
# the prefix they are installed into, searched before the toolchain's own root.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VANTRY_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VANTRY_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VANTRY_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VANTRY_MINGW}-windres)
set(CMAKE_AR ${VANTRY_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${VANTRY_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTRY_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH ${VANTRY_WINDOWS_PREFIX} /usr/${VANTRY_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything links statically: OpenSSL's static libraries bring in the Windows libraries they need.
set(OPENSSL_USE_STATIC_LIBS TRUE)
# pkg-config sees only the prefix, never the build machine's own libraries.
set(ENV{PKG_CONFIG_LIBDIR} ${VANTRY_WINDOWS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
