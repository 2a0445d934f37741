# Imported targets over the cross-built dependencies, and a target that lays
# their DLLs and the Tcl script library beside the programs.

function(quor_import_dll target header_dir import_glob)
  file(GLOB import_libs "${QUOR_DEPS_PREFIX}/lib/${import_glob}")
  list(LENGTH import_libs count)
  if(count EQUAL 0)
    message(FATAL_ERROR "No import library ${import_glob} in ${QUOR_DEPS_PREFIX}/lib")
  endif()
  list(GET import_libs 0 import_lib)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${header_dir}"
    INTERFACE_LINK_LIBRARIES "${import_lib}")
endfunction()

quor_import_dll(quor_tcl "${QUOR_DEPS_PREFIX}/include" "libtcl86*.a")
quor_import_dll(quor_expat "${QUOR_DEPS_PREFIX}/include" "libexpat*.dll.a")
quor_import_dll(quor_curl "${QUOR_DEPS_PREFIX}/include" "libcurl*.dll.a")

file(GLOB QUOR_RUNTIME_DLLS "${QUOR_DEPS_PREFIX}/bin/*.dll")
set(QUOR_TCL_LIBRARY_DIR "${QUOR_DEPS_PREFIX}/lib/tcl8.6")

# The Tcl library goes to lib/tcl8.6 beside the programs' folder, the first
# place Tcl's own search looks relative to the executable.
set(QUOR_TCL_LIBRARY_TARGET ${QUOR_BIN_DIR}/../lib/tcl8.6)
add_custom_target(quor_runtime ALL
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QUOR_RUNTIME_DLLS} ${QUOR_BIN_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${QUOR_TCL_LIBRARY_DIR} ${QUOR_TCL_LIBRARY_TARGET}
  # Tcl's modules (msgcat, which "clock format" loads) beside the library.
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${QUOR_DEPS_PREFIX}/lib/tcl8 ${QUOR_TCL_LIBRARY_TARGET}/../tcl8
  COMMENT "Laying the runtime DLLs and the Tcl library beside the programs")
