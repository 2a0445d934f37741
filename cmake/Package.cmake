# The folder a Windows user installs, laid out in package/ of the build: the
# launcher at its top and "Quor Server" beside it, which holds the server,
# the DLLs it loads, Tcl's script library in lib/ beside the program (where
# the server looks first) and the sample base. The server's base folder is
# its working directory, which the launcher sets to "Quor Server": the
# sample's files go straight into it. scripts/package.sh zips the folder.

set(QUOR_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package)
set(quor_package_server_dir "${QUOR_PACKAGE_DIR}/Quor Server")
set(quor_package_stamp ${CMAKE_BINARY_DIR}/package.stamp)
file(GLOB_RECURSE quor_package_sample CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sample/*)

# Laid out afresh each time, so nothing removed from the build lingers in it.
add_custom_command(OUTPUT ${quor_package_stamp}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${QUOR_PACKAGE_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory "${quor_package_server_dir}"
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:quor_launcher_program> ${QUOR_PACKAGE_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:quor_server> ${QUOR_RUNTIME_DLLS} "${quor_package_server_dir}"
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${QUOR_TCL_LIBRARY_DIR} "${quor_package_server_dir}/lib/tcl8.6"
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${QUOR_DEPS_PREFIX}/lib/tcl8 "${quor_package_server_dir}/lib/tcl8"
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/sample "${quor_package_server_dir}"
  COMMAND ${CMAKE_COMMAND} -E touch ${quor_package_stamp}
  DEPENDS quor_launcher_program quor_server ${QUOR_RUNTIME_DLLS} ${quor_package_sample}
  COMMENT "Laying out the installable folder in ${QUOR_PACKAGE_DIR}"
  VERBATIM)
add_custom_target(quor_package ALL DEPENDS ${quor_package_stamp})
