# The Windows programs' resources: one manifest for both, the icon the
# build draws (make_icon.sh), and each program's version information from
# the project's version.
set(windows_resources ${CMAKE_CURRENT_LIST_DIR})
set(windows_icon ${CMAKE_BINARY_DIR}/resources/planeten.ico)
add_custom_command(OUTPUT ${windows_icon}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/resources
  COMMAND bash ${windows_resources}/make_icon.sh ${windows_icon}
  DEPENDS ${windows_resources}/make_icon.sh VERBATIM)

function(add_windows_resources program description)
  set(manifest ${windows_resources}/program.manifest)
  set(icon ${windows_icon})
  set(script ${CMAKE_BINARY_DIR}/resources/${program}.rc)
  configure_file(${windows_resources}/program.rc.in ${script} @ONLY)
  set_source_files_properties(${script} PROPERTIES OBJECT_DEPENDS "${manifest};${icon}")
  target_sources(${program} PRIVATE ${script})
endfunction()
