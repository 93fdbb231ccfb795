# Build options and the warning and sanitizer flags shared by every target.
include_guard(GLOBAL)

set(QUORVANE_NATIVE_LINUX OFF)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(QUORVANE_NATIVE_LINUX ON)
endif()

option(QUORVANE_WERROR "Treat warnings as errors" OFF)
option(QUORVANE_BUILD_TESTS "Build the test suites" ${QUORVANE_NATIVE_LINUX})
option(QUORVANE_BUILD_PAIRSMITH "Build pairsmith (needs libsodium)" ON)
option(QUORVANE_BUILD_CLIENT "Build the Qt desktop client" ${QUORVANE_NATIVE_LINUX})
option(QUORVANE_BUILD_DEVSERVER "Build the development back end" ${QUORVANE_NATIVE_LINUX})
option(QUORVANE_BUILD_BENCH "Build the benchmarks" ${QUORVANE_NATIVE_LINUX})
option(QUORVANE_BUILD_FUZZ "Build the libFuzzer targets (clang only; instruments the whole build)" OFF)
set(QUORVANE_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread")

# Windows console programs ship self-contained: no libstdc++, libgcc or winpthread DLL beside
# them. The client is the exception (client/CMakeLists.txt): it shares the Qt DLLs' runtime.
set(QUORVANE_STATIC_RUNTIME_FLAGS "-static -static-libgcc -static-libstdc++")
if(MINGW)
  string(APPEND CMAKE_EXE_LINKER_FLAGS " ${QUORVANE_STATIC_RUNTIME_FLAGS}")
  # No link time in the PE headers: two builds of one commit are the same bytes.
  add_link_options(-Wl,--no-insert-timestamp)
endif()

# Compiles go through ccache where it is installed: the test command builds the tree in several
# configurations, and CI builds a fresh clone each time.
option(QUORVANE_CCACHE "Compile through ccache when it is installed" ON)
find_program(QUORVANE_CCACHE_PROGRAM ccache)
if(QUORVANE_CCACHE AND QUORVANE_CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER ${QUORVANE_CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QUORVANE_CCACHE_PROGRAM})
endif()

add_compile_options(-Wall -Wextra)
if(QUORVANE_WERROR)
  add_compile_options(-Werror)
endif()

if(QUORVANE_SANITIZE)
  add_compile_options(-fsanitize=${QUORVANE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${QUORVANE_SANITIZE})
endif()

# The fuzz targets need everything they call instrumented for coverage and checked by the
# sanitizers; they link libFuzzer's driver themselves (fuzz/CMakeLists.txt).
if(QUORVANE_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

if(QUORVANE_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# Release signing. The client offers an update only when its release document is signed by one of
# these Ed25519 public keys (standard Base64 of 32 bytes, ';'-separated, several during a key
# rotation). The default is the development back end's key, whose private half is public in this
# tree: a build for users must name the project's release keys.
set(QUORVANE_DEVELOPMENT_RELEASE_KEY ${CMAKE_CURRENT_LIST_DIR}/../devserver/release-signing-dev.key)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../devserver/release-signing-dev.pub
     quorvane_development_release_public_key LIMIT_COUNT 1)
set(QUORVANE_RELEASE_PUBLIC_KEYS "${quorvane_development_release_public_key}" CACHE STRING
    "Ed25519 public keys (Base64, ';'-separated) that release documents must be signed with")
foreach(key IN LISTS QUORVANE_RELEASE_PUBLIC_KEYS)
  string(LENGTH "${key}" key_length)
  if(NOT key_length EQUAL 44 OR NOT key MATCHES "^[A-Za-z0-9+/]+=$")
    message(FATAL_ERROR "QUORVANE_RELEASE_PUBLIC_KEYS: \"${key}\" is not Base64 of 32 bytes")
  endif()
endforeach()
if(QUORVANE_RELEASE_PUBLIC_KEYS STREQUAL "")
  message(FATAL_ERROR "QUORVANE_RELEASE_PUBLIC_KEYS names no key: no update could ever be offered")
endif()
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND
   quorvane_development_release_public_key IN_LIST QUORVANE_RELEASE_PUBLIC_KEYS)
  # A notice, not a CMake warning: the Windows build treats any warning in its log as a failure,
  # and a development build of the package is legitimate.
  message(NOTICE "Release build: client updates signed with the development release key are "
                 "accepted (devserver/release-signing-dev.key, whose private half is in the source "
                 "tree). For users, set QUORVANE_RELEASE_PUBLIC_KEYS to the project's release keys.")
endif()
