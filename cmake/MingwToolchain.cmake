# Cross build for Windows with mingw-w64: 32-bit (i686, the default) or, with
# -DZ_MINGW_ARCH=x86_64, 64-bit. Used by the Windows build of the codec driver.
set(Z_MINGW_ARCH i686 CACHE STRING "mingw-w64 target: i686 or x86_64")
set_property(CACHE Z_MINGW_ARCH PROPERTY STRINGS i686 x86_64)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES Z_MINGW_ARCH)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${Z_MINGW_ARCH})
set(triple ${Z_MINGW_ARCH}-w64-mingw32)

find_program(Z_MINGW_CXX NAMES ${triple}-g++ ${triple}-g++-win32 ${triple}-g++-posix)
find_program(Z_MINGW_CC NAMES ${triple}-gcc ${triple}-gcc-win32 ${triple}-gcc-posix)
if(NOT Z_MINGW_CXX OR NOT Z_MINGW_CC)
    message(FATAL_ERROR "${triple}-g++ not found: scripts/install-deps installs mingw-w64")
endif()
set(CMAKE_C_COMPILER ${Z_MINGW_CC})
set(CMAKE_CXX_COMPILER ${Z_MINGW_CXX})
set(CMAKE_RC_COMPILER ${triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
