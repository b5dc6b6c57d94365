# Cross build for 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686).
# OUTFIELD_DEPS_PREFIX names the prefix of scripts/build-windows-deps.sh (the
# windows-i686 preset sets it).
set(OUTFIELD_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
