# The Windows build's checks under Wine, as CTest tests of the MinGW build: `ctest -L wine` in the
# build directory runs them once the programs, the package folder and the installer are built
# (scripts/build-windows does both). A program that is a check by itself runs through
# CMAKE_CROSSCOMPILING_EMULATOR (Wine, set by the toolchain file); the others are groups of
# scripts/windows/wine-check. They share one Wine prefix in the build tree, made by a setup
# fixture, and Wine's services and windows: they run one at a time.
include_guard(GLOBAL)
if(NOT MINGW OR NOT CMAKE_CROSSCOMPILING_EMULATOR)
  return()
endif()
enable_testing()

set(quorvane_wine_check ${PROJECT_SOURCE_DIR}/scripts/windows/wine-check)
set(quorvane_wine_environment "WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix;WINEDEBUG=-all")

# quorvane_wine_test(NAME COMMAND...): one check in the shared prefix.
function(quorvane_wine_test name)
  add_test(NAME wine.${name} COMMAND ${ARGN})
  set_tests_properties(wine.${name} PROPERTIES
    LABELS wine
    FIXTURES_REQUIRED wine_prefix
    RESOURCE_LOCK wine
    ENVIRONMENT "${quorvane_wine_environment}"
    TIMEOUT 900)
endfunction()

# quorvane_wine_group(NAME GROUP): a group of scripts/windows/wine-check.
function(quorvane_wine_group name group)
  quorvane_wine_test(${name} bash ${quorvane_wine_check} ${group} ${CMAKE_BINARY_DIR})
endfunction()

add_test(NAME wine.prefix COMMAND bash ${quorvane_wine_check} prefix ${CMAKE_BINARY_DIR})
add_test(NAME wine.prefix_end COMMAND bash ${quorvane_wine_check} end ${CMAKE_BINARY_DIR})
set_tests_properties(wine.prefix PROPERTIES LABELS wine FIXTURES_SETUP wine_prefix RESOURCE_LOCK wine)
set_tests_properties(wine.prefix_end PROPERTIES LABELS wine FIXTURES_CLEANUP wine_prefix
                                                RESOURCE_LOCK wine)

quorvane_wine_test(seam windows_seam_check)
quorvane_wine_test(pipewright_transport pipewright_transport_check)
set_tests_properties(wine.pipewright_transport PROPERTIES SKIP_RETURN_CODE 77)
quorvane_wine_group(console console)
quorvane_wine_group(service service)
quorvane_wine_group(service_e2e service-e2e)
quorvane_wine_group(power power)
quorvane_wine_group(package package)
quorvane_wine_group(icmp icmp)
quorvane_wine_group(installer installer)
