# The product version every Windows program carries in its version resource (and the client in
# its manifest and application version). It is the project's version; the Wine checks build the
# package a second time under the next version, to upgrade to (scripts/build-windows).
include_guard(GLOBAL)

set(QUORVANE_VERSION "${PROJECT_VERSION}" CACHE STRING "The product version the programs carry")
if(NOT QUORVANE_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "QUORVANE_VERSION \"${QUORVANE_VERSION}\" is not MAJOR.MINOR.PATCH")
endif()
set(QUORVANE_VERSION_MAJOR ${CMAKE_MATCH_1})
set(QUORVANE_VERSION_MINOR ${CMAKE_MATCH_2})
set(QUORVANE_VERSION_PATCH ${CMAKE_MATCH_3})

# quorvane_windows_version(TARGET DESCRIPTION): a version resource for TARGET's program.
function(quorvane_windows_version target description)
  if(NOT WIN32)
    return()
  endif()
  set(QV_DESCRIPTION "${description}")
  set(QV_INTERNAL_NAME "${target}")
  set(QV_FILE_NAME "${target}.exe")
  set(QV_VERSION_TEXT "${QUORVANE_VERSION}.0")
  set(QV_VERSION_COMMAS
      "${QUORVANE_VERSION_MAJOR},${QUORVANE_VERSION_MINOR},${QUORVANE_VERSION_PATCH},0")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows_version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
