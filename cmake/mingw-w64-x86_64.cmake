# Cross build for 64-bit Windows with mingw-w64 (posix thread model) and
# tests run under Wine through CMake's cross-compiling emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Each .exe must run alone: without -static it needs libwinpthread-1.dll.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)

# The prefix is named on the emulator line so that no tool falls back to ~/.wine.
# A prefix asked for in the environment (the scripts always ask) wins over
# the one an earlier configure cached.
if(DEFINED ENV{GLYPHWICK_WINEPREFIX})
  set(GLYPHWICK_WINEPREFIX "$ENV{GLYPHWICK_WINEPREFIX}" CACHE PATH "Wine prefix the tests run in" FORCE)
else()
  set(GLYPHWICK_WINEPREFIX "$ENV{HOME}/.cache/glyphwick/wine" CACHE PATH "Wine prefix the tests run in")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env WINEPREFIX=${GLYPHWICK_WINEPREFIX} WINEDEBUG=-all wine)
