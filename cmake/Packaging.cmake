# Installation, the package configuration for find_package(outfield), and the
# packages: three .deb files as Debian splits a program with a library (the
# program with its manual page; the static run-time with its headers and
# CMake package; the program's debugging information) and one .tar.gz of it
# all. Included at the end of the top CMakeLists.txt.

# Debian keeps libraries in the multiarch directory (lib/x86_64-linux-gnu),
# under /usr/local too, and find_package looks there. GNUInstallDirs chooses
# it only for the prefix /usr, and a tree is configured for /usr/local while
# its packages install into /usr, so the choice is made here, once per tree:
# a directory given on the command line stays, and a tree configured before
# moves from GNUInstallDirs' lib to the multiarch directory.
if(CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version AND NOT DEFINED OUTFIELD_LIBDIR_CHOSEN)
  get_property(libdir_help CACHE CMAKE_INSTALL_LIBDIR PROPERTY HELPSTRING)
  if(NOT DEFINED CMAKE_INSTALL_LIBDIR
     OR (CMAKE_INSTALL_LIBDIR STREQUAL "lib" AND libdir_help STREQUAL "Object code libraries (lib)"))
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}
        CACHE PATH "Object code libraries (lib/<multiarch>, where Debian keeps them)" FORCE)
  endif()
  set(OUTFIELD_LIBDIR_CHOSEN ON CACHE INTERNAL "CMAKE_INSTALL_LIBDIR was settled for this tree")
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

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

# The manual page and the changelog go out compressed, as Debian keeps them:
# gzip -9n, so that the bytes are the same on every build (no name, no time).
# Made when the tree is configured; a changed source configures it again.
function(outfield_gzip source target)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  execute_process(COMMAND gzip -9n -c ${source} OUTPUT_FILE ${target} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${source} failed")
  endif()
endfunction()
outfield_gzip(${PROJECT_SOURCE_DIR}/docs/outfield.1 ${PROJECT_BINARY_DIR}/outfield.1.gz)
outfield_gzip(${PROJECT_SOURCE_DIR}/cmake/debian/changelog ${PROJECT_BINARY_DIR}/changelog.gz)

# The installed program keeps its debugging information, which the fatal
# report's traceback reads; the .deb moves it into its own package, where the
# traceback finds it again by the program's build id.
install(TARGETS outfield RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES ${PROJECT_BINARY_DIR}/outfield.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT program)
# Each package carries the licence (Debian's machine-readable form of
# LICENSE) and the changelog under its own name.
foreach(component program dev)
  if(component STREQUAL program)
    set(package outfield)
  else()
    set(package liboutfield-dev)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${PROJECT_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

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
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
foreach(header ${OUTFIELD_PUBLIC_HEADERS})
  get_filename_component(directory ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${OUTFIELD_INCLUDE_INSTALLDIR}/${directory}
          COMPONENT dev)
endforeach()
install(EXPORT outfieldTargets NAMESPACE outfield:: DESTINATION ${OUTFIELD_CMAKE_INSTALLDIR}
        COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/outfieldConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/outfieldConfig.cmake
                              INSTALL_DESTINATION ${OUTFIELD_CMAKE_INSTALLDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/outfieldConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/outfieldConfig.cmake
              ${PROJECT_BINARY_DIR}/outfieldConfigVersion.cmake
        DESTINATION ${OUTFIELD_CMAKE_INSTALLDIR} COMPONENT dev)

# Packages: cpack in the build tree writes outfield_<version>_<arch>.deb,
# liboutfield-dev_<version>_<arch>.deb, outfield-dbgsym_<version>_<arch>.deb
# and outfield-<version>-Linux.tar.gz (everything, the program unstripped).
# lintian accepts the three packages (tests/install/check_package.sh).
set(OUTFIELD_PACKAGE_MAINTAINER "the outfield developers <outfield@example.org>"
    CACHE STRING "Maintainer field of the packages: name <address>")
set(CPACK_PACKAGE_NAME outfield)
set(CPACK_PACKAGE_VENDOR "the outfield developers")
set(CPACK_PACKAGE_CONTACT ${OUTFIELD_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${OUTFIELD_PACKAGE_MAINTAINER})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME})
set(CPACK_STRIP_FILES OFF)  # the .tar.gz's program keeps its debugging information
set(CPACK_COMPONENTS_ALL program dev)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# Descriptions: a synopsis, then lines of at most 80 characters.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME outfield)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "convert a binary two-dimensional field to a text table
outfield reads a two-dimensional field stored as sequential binary records,
as numerical models write them, and writes it as the text table cxy.dat, one
line per grid cell with its two subscripts and its value. Files in big-endian
and foreign real formats are read through environment variables.")
# The program stripped; its debugging information in outfield-dbgsym under
# /usr/lib/debug/.build-id/, where the traceback's reader looks it up.
set(CPACK_DEBIAN_PROGRAM_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/finish-dbgsym.cmake)
# The libraries the program is linked with dynamically, as dpkg-shlibdeps
# finds them; without it (no dpkg-dev) the three that a GCC build always needs.
find_program(DPKG_SHLIBDEPS_EXECUTABLE dpkg-shlibdeps)
if(DPKG_SHLIBDEPS_EXECUTABLE)
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

set(CPACK_DEBIAN_DEV_PACKAGE_NAME liboutfield-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "record input/output run-time of outfield (development files)
The run-time under the outfield converter as a static library: logical units,
OPEN and CLOSE, binary record reading with byte-order and foreign-format
conversion, free-form text output, status messages and the fatal report with
its traceback. Holds the library, its headers and the CMake package
(find_package(outfield), target outfield::runtime).")
# A consumer links GCC's libbacktrace with the run-time (outfieldConfig.cmake
# finds it): the package of the GCC that built it holds it.
execute_process(COMMAND dpkg-query --search ${LIBBACKTRACE_PATH} OUTPUT_VARIABLE backtrace_owner
                RESULT_VARIABLE backtrace_owner_status ERROR_QUIET)
if(backtrace_owner_status EQUAL 0 AND backtrace_owner MATCHES "^([a-z0-9.+-]+)[:,]")
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS ${CMAKE_MATCH_1})
endif()
include(CPack)
