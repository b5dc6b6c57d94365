# Shared part of the MinGW-w64 toolchain files: the caller sets
# OUTFIELD_MINGW_TRIPLET and CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Windows)

# The -posix compilers: their threads are winpthreads, which std::thread and
# std::mutex need (the -win32 ones have neither).
set(CMAKE_C_COMPILER ${OUTFIELD_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OUTFIELD_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${OUTFIELD_MINGW_TRIPLET}-windres)

# Libraries, headers and packages come from the target's tree and from the
# prefix that scripts/build-windows-deps.sh fills (GoogleTest, libbacktrace),
# never from the build machine's; programs are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${OUTFIELD_MINGW_TRIPLET})
if(OUTFIELD_DEPS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${OUTFIELD_DEPS_PREFIX})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OUTFIELD_DEPS_PREFIX)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ run-times and winpthreads linked in, so that a program runs
# from wherever it is copied, with no MinGW DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# ctest runs the programs under Wine through scripts/wine-run.sh, in a Wine
# prefix of the build tree's own (wine-prefix).
get_filename_component(_outfield_source_dir ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${_outfield_source_dir}/scripts/wine-run.sh --prefix
                                   ${CMAKE_BINARY_DIR}/wine-prefix)
