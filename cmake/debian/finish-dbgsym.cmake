# Run by cpack after the packages are made (CPACK_POST_BUILD_SCRIPTS): the
# debug-information package that CPack writes (outfield-dbgsym_*.ddeb) is
# remade as Debian's own tools make it: a .deb, whose debugging information
# is a plain file (mode 644), whose md5sums name the files by their place in
# the package (CPack writes its own staging paths there), and whose
# documentation directory is a link to that of the program it belongs to.
file(GLOB ddebs ${CPACK_PACKAGE_DIRECTORY}/*-dbgsym_*.ddeb)
foreach(ddeb ${ddebs})
  get_filename_component(name ${ddeb} NAME)
  string(REGEX REPLACE "\\.ddeb$" ".deb" deb_name ${name})
  string(REGEX REPLACE "-dbgsym_.*$" "" program ${name})
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/finish-dbgsym)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${ddeb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB_RECURSE debug_files RELATIVE ${tree} ${tree}/usr/*)
  list(SORT debug_files)
  set(sums "")
  foreach(file ${debug_files})
    file(CHMOD ${tree}/${file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(MD5 ${tree}/${file} sum)
    string(APPEND sums "${sum}  ${file}\n")
  endforeach()
  file(WRITE ${tree}/DEBIAN/md5sums "${sums}")
  file(MAKE_DIRECTORY ${tree}/usr/share/doc)
  file(CREATE_LINK ${program} ${tree}/usr/share/doc/${program}-dbgsym SYMBOLIC)
  execute_process(COMMAND dpkg-deb --root-owner-group --build ${tree}
                          ${CPACK_PACKAGE_DIRECTORY}/${deb_name}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE ${ddeb})
  file(REMOVE_RECURSE ${tree})
  message(STATUS "Remade ${name} as ${deb_name}")
endforeach()
