# Installation, the package configuration for find_package(outfield), and the
# .deb and .tar.gz packages. Included at the end of the top CMakeLists.txt.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The run-time's public headers, installed under include/outfield/ with their
# runtime/... paths, so that a consumer writes #include "runtime/io_api.h" as
# the program does. These are the public layer of docs/design.md: io_api.h
# includes nothing else of the run-time.
set(OUTFIELD_PUBLIC_HEADERS
    runtime/io_api.h
    runtime/io_items.h
    runtime/status.h
    runtime/arrays.h)
set(OUTFIELD_INCLUDE_INSTALLDIR ${CMAKE_INSTALL_INCLUDEDIR}/outfield)
set(OUTFIELD_CMAKE_INSTALLDIR ${CMAKE_INSTALL_LIBDIR}/cmake/outfield)

# The program is installed with its debugging information: the fatal report's
# traceback reads routines and lines from it, so neither the install nor the
# packages may strip it.
install(TARGETS outfield RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/outfield.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set_target_properties(outfield_runtime PROPERTIES EXPORT_NAME runtime)
# Headers at their installed place, and the language level they are written in.
target_include_directories(outfield_runtime INTERFACE
                           $<INSTALL_INTERFACE:${OUTFIELD_INCLUDE_INSTALLDIR}>)
target_compile_features(outfield_runtime INTERFACE cxx_std_20)
# GCC's libbacktrace sits at a path of the compiler that built the run-time;
# the installed configuration finds the consumer's own copy instead
# (outfieldConfig.cmake.in).
target_link_libraries(outfield_runtime INTERFACE $<INSTALL_INTERFACE:outfield::backtrace>)
install(TARGETS outfield_runtime EXPORT outfieldTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
foreach(header ${OUTFIELD_PUBLIC_HEADERS})
  get_filename_component(directory ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${OUTFIELD_INCLUDE_INSTALLDIR}/${directory})
endforeach()
install(EXPORT outfieldTargets NAMESPACE outfield:: DESTINATION ${OUTFIELD_CMAKE_INSTALLDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/outfieldConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/outfieldConfig.cmake
                              INSTALL_DESTINATION ${OUTFIELD_CMAKE_INSTALLDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/outfieldConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/outfieldConfig.cmake
              ${PROJECT_BINARY_DIR}/outfieldConfigVersion.cmake
        DESTINATION ${OUTFIELD_CMAKE_INSTALLDIR})

# Packages: cpack in the build tree writes outfield-<version>-Linux.deb and
# .tar.gz; one package holds the program, its manual and the run-time library.
set(CPACK_PACKAGE_NAME outfield)
set(CPACK_PACKAGE_VENDOR "outfield developers")
set(CPACK_PACKAGE_CONTACT "outfield developers <outfield@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert a binary two-dimensional field to the text table cxy.dat")
set(CPACK_PACKAGE_DESCRIPTION
    "outfield reads a two-dimensional field stored as sequential binary records (as written by \
numerical models) and writes it as the text table cxy.dat. The package also holds the record \
input/output run-time under it as a static library with its headers and CMake configuration.")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME})
set(CPACK_STRIP_FILES OFF)  # the traceback needs the debugging information
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries the program is linked with dynamically, as dpkg-shlibdeps
# finds them; without it (no dpkg-dev) the three that a GCC build always needs.
find_program(DPKG_SHLIBDEPS_EXECUTABLE dpkg-shlibdeps)
if(DPKG_SHLIBDEPS_EXECUTABLE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()
include(CPack)
