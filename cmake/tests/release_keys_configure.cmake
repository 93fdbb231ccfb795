# Configures the whole tree three times as a build for users (Release) and checks which release
# keys its client would trust:
#   no keys, no opt-in       -> the configure fails and names QUORVANE_RELEASE_PUBLIC_KEYS;
#   keys given               -> it succeeds, and the client's definition holds those keys only;
#   the development opt-in   -> it succeeds, says so, and the client trusts the development key.
# cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<scratch> -P release_keys_configure.cmake
file(STRINGS ${SOURCE_DIR}/devserver/release-signing-dev.pub development_key LIMIT_COUNT 1)
# Any valid key that is not the development one.
set(release_key "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=")

function(configure_release name out_result out_output)
  set(dir ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${dir})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${dir} -G Ninja -DCMAKE_BUILD_TYPE=Release
            -DQUORVANE_BUILD_TESTS=OFF -DQUORVANE_BUILD_BENCH=OFF -DQUORVANE_BUILD_DEVSERVER=OFF
            ${ARGN}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

# The client library's compile line, where the trusted keys are compiled in.
function(client_key_definition name out)
  file(STRINGS ${WORK_DIR}/${name}/build.ninja lines REGEX "QUORVANE_RELEASE_PUBLIC_KEYS=")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

configure_release(no_keys result output)
if(result EQUAL 0)
  message(FATAL_ERROR "a Release build without release keys configured")
endif()
if(NOT output MATCHES "QUORVANE_RELEASE_PUBLIC_KEYS is not set"
   OR NOT output MATCHES "QUORVANE_TRUST_DEVELOPMENT_RELEASE_KEY")
  message(FATAL_ERROR "the refusal does not name the options:\n${output}")
endif()

configure_release(keys result output -DQUORVANE_RELEASE_PUBLIC_KEYS=${release_key})
if(NOT result EQUAL 0)
  message(FATAL_ERROR "a Release build with release keys failed to configure:\n${output}")
endif()
client_key_definition(keys definition)
string(FIND "${definition}" "${release_key}" at_release)
string(FIND "${definition}" "${development_key}" at_development)
if(definition STREQUAL "" OR at_release EQUAL -1 OR NOT at_development EQUAL -1)
  message(FATAL_ERROR "the client of a keyed Release build does not trust exactly its keys")
endif()

configure_release(opt_in result output -DQUORVANE_TRUST_DEVELOPMENT_RELEASE_KEY=ON)
if(NOT result EQUAL 0 OR NOT output MATCHES "Development build")
  message(FATAL_ERROR "the development opt-in failed or said nothing:\n${output}")
endif()
client_key_definition(opt_in definition)
string(FIND "${definition}" "${development_key}" at_development)
if(at_development EQUAL -1)
  message(FATAL_ERROR "the opted-in build's client does not trust the development key")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "release keys: refused without keys, exact with keys, development key only when asked")
