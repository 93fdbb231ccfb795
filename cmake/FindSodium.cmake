# Finds libsodium and defines the imported target Sodium::sodium.
# SODIUM_ROOT names an install prefix to use as it is (the MinGW build passes its own static
# libsodium this way); otherwise pkg-config and the default search paths are asked.
include(FindPackageHandleStandardArgs)

if(SODIUM_ROOT)
  find_path(SODIUM_INCLUDE_DIR sodium.h PATHS ${SODIUM_ROOT}/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_library(SODIUM_LIBRARY NAMES libsodium.a sodium PATHS ${SODIUM_ROOT}/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
else()
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(PC_SODIUM QUIET libsodium)
  endif()
  find_path(SODIUM_INCLUDE_DIR sodium.h HINTS ${PC_SODIUM_INCLUDE_DIRS})
  find_library(SODIUM_LIBRARY NAMES sodium HINTS ${PC_SODIUM_LIBRARY_DIRS})
endif()

find_package_handle_standard_args(Sodium REQUIRED_VARS SODIUM_LIBRARY SODIUM_INCLUDE_DIR)

if(Sodium_FOUND AND NOT TARGET Sodium::sodium)
  add_library(Sodium::sodium UNKNOWN IMPORTED)
  set_target_properties(Sodium::sodium PROPERTIES
    IMPORTED_LOCATION "${SODIUM_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${SODIUM_INCLUDE_DIR}")
  if(SODIUM_LIBRARY MATCHES "\\.a$")
    # A static libsodium's header must not declare its functions as DLL imports.
    set_target_properties(Sodium::sodium PROPERTIES INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
  endif()
endif()
