# Cross build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64).
# OUTFIELD_DEPS_PREFIX names the prefix of scripts/build-windows-deps.sh
# (the windows preset sets it).
set(OUTFIELD_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
