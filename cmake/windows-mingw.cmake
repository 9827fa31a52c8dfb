# Compilers for 64-bit Windows: Debian's mingw-w64 with the posix thread model
# (the win32 model has no std::thread). scripts/windows-toolchain.sh builds Qt
# and libcurl with this file and keeps a copy in its prefix; programs then use
# <prefix>/lib/cmake/Qt6/qt.toolchain.cmake, which loads that copy.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
# Full paths: a compiler cache's wrappers earlier in PATH stay out of the way.
set(CMAKE_C_COMPILER /usr/bin/${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER /usr/bin/${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER /usr/bin/${_mingw}-windres)
# The gcc- wrappers understand the LTO objects Qt may produce.
set(CMAKE_AR /usr/bin/${_mingw}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${_mingw}-gcc-ranlib-posix CACHE FILEPATH "")

# Programs run on the build machine; everything linked comes from the target tree.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
unset(_mingw)
