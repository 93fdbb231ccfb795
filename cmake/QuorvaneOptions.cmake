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

include(ReleaseKeys)
