# Cross-building for 64-bit Windows with Debian's mingw-w64 (posix threads);
# the tests run under Wine. Used by scripts/test-windows-core.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
# TOVALDRIN_WINDOWS_PREFIX: where Windows builds of the libraries the tests
# need (GoogleTest) were installed.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${TOVALDRIN_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# One .exe with its runtime inside: nothing to put beside it under Wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    find_program(TOVALDRIN_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
    if(TOVALDRIN_WINE)
        set(CMAKE_CROSSCOMPILING_EMULATOR ${TOVALDRIN_WINE})
    endif()
endif()
