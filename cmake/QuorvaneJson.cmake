# nlohmann/json, header-only: the service reads its tunnel documents with it, the development
# back end its requests. Defines nlohmann_json::nlohmann_json for the native and the MinGW build.
include_guard(GLOBAL)

if(NOT CMAKE_CROSSCOMPILING)
  find_package(nlohmann_json 3 REQUIRED)
  return()
endif()

# The cross build searches the MinGW root only, and the build machine's include directory must
# never be on its path (glibc's headers would stand in for MinGW's). The headers are the same for
# every target, so the build machine's copy is found outside the root and only its nlohmann/
# folder is copied into the build tree, which then is the only include directory added.
find_path(QUORVANE_NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp
  PATHS /usr/include /usr/local/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT QUORVANE_NLOHMANN_JSON_INCLUDE_DIR)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev (scripts/deps)")
endif()
# The header's banner names its version ("|  |  |__   |  |  | | | |  version 3.11.2").
file(STRINGS ${QUORVANE_NLOHMANN_JSON_INCLUDE_DIR}/nlohmann/json.hpp quorvane_json_version
  REGEX " version [0-9]+\\.[0-9]+\\.[0-9]+" LIMIT_COUNT 1)
if(NOT quorvane_json_version MATCHES " version 3\\.")
  message(FATAL_ERROR "nlohmann/json 3 is needed (${QUORVANE_NLOHMANN_JSON_INCLUDE_DIR})")
endif()
set(quorvane_json_copy ${CMAKE_BINARY_DIR}/third-party/nlohmann-json/include)
file(COPY ${QUORVANE_NLOHMANN_JSON_INCLUDE_DIR}/nlohmann DESTINATION ${quorvane_json_copy})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${quorvane_json_copy})
