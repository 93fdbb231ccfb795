# Release signing. The client offers an update only when its release document is signed by one of
# the Ed25519 public keys in QUORVANE_RELEASE_PUBLIC_KEYS (standard Base64 of 32 bytes,
# ';'-separated, several during a key rotation).
#
# The development back end signs with devserver/release-signing-dev.key, whose private half is in
# this tree, so anyone can sign with it. A build that users may receive (a Release or MinSizeRel
# configuration, and every Windows build: the package and its installer come from those) therefore
# refuses to configure until it names the project's release keys, or is explicitly told that it is
# a development build (QUORVANE_TRUST_DEVELOPMENT_RELEASE_KEY, as CI and the demo do). Other local
# builds (RelWithDebInfo, Debug) trust the development key by default, so that the tests and the
# development back end's signed updates work.
set(QUORVANE_DEVELOPMENT_RELEASE_KEY_FILE ${CMAKE_CURRENT_LIST_DIR}/../devserver/release-signing-dev.key)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../devserver/release-signing-dev.pub
     quorvane_development_release_public_key LIMIT_COUNT 1)

set(QUORVANE_RELEASE_PUBLIC_KEYS "" CACHE STRING
    "Ed25519 public keys (Base64, ';'-separated) that release documents must be signed with")
option(QUORVANE_TRUST_DEVELOPMENT_RELEASE_KEY
       "Trust the development back end's release key, whose private half is public (CI and demo builds only)"
       OFF)

if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$" OR WIN32)
  set(quorvane_build_for_users TRUE)
else()
  set(quorvane_build_for_users FALSE)
endif()

if(QUORVANE_RELEASE_PUBLIC_KEYS STREQUAL "")
  if(quorvane_build_for_users AND NOT QUORVANE_TRUST_DEVELOPMENT_RELEASE_KEY)
    message(FATAL_ERROR
      "QUORVANE_RELEASE_PUBLIC_KEYS is not set. A Release or Windows build must name the project's "
      "release public keys (-DQUORVANE_RELEASE_PUBLIC_KEYS=<Base64>[;<Base64>]); a development or "
      "CI build that may trust the development key, whose private half is in this tree, says so "
      "with -DQUORVANE_TRUST_DEVELOPMENT_RELEASE_KEY=ON.")
  endif()
  set(QUORVANE_TRUSTED_RELEASE_KEYS "${quorvane_development_release_public_key}")
elseif(QUORVANE_TRUST_DEVELOPMENT_RELEASE_KEY)
  set(QUORVANE_TRUSTED_RELEASE_KEYS "${QUORVANE_RELEASE_PUBLIC_KEYS};${quorvane_development_release_public_key}")
else()
  set(QUORVANE_TRUSTED_RELEASE_KEYS "${QUORVANE_RELEASE_PUBLIC_KEYS}")
endif()

foreach(key IN LISTS QUORVANE_TRUSTED_RELEASE_KEYS)
  string(LENGTH "${key}" key_length)
  if(NOT key_length EQUAL 44 OR NOT key MATCHES "^[A-Za-z0-9+/]+=$")
    message(FATAL_ERROR "QUORVANE_RELEASE_PUBLIC_KEYS: \"${key}\" is not Base64 of 32 bytes")
  endif()
endforeach()

if(quorvane_development_release_public_key IN_LIST QUORVANE_TRUSTED_RELEASE_KEYS AND quorvane_build_for_users)
  # A notice, not a CMake warning: the Windows build treats any warning in its log as a failure,
  # and a development build of the package is legitimate once asked for.
  message(NOTICE "Development build: client updates signed with the development release key are "
                 "accepted (QUORVANE_TRUST_DEVELOPMENT_RELEASE_KEY=ON). Do not give this build to users.")
endif()
