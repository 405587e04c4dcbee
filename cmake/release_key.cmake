# The publisher's key the app trusts for its updates: ZORVA_RELEASE_KEY (an exported OpenPGP public
# key, armored or binary) becomes data/zorva-release-keyring.gpg beside the UI library, and the
# fingerprint of its primary key becomes the default of the installer-publisher setting.
set(ZORVA_RELEASE_FINGERPRINT "")
set(ZORVA_RELEASE_KEYRING "")
if(ZORVA_RELEASE_KEY)
  find_program(ZORVA_GPG gpg REQUIRED)
  set(home ${CMAKE_BINARY_DIR}/release-key-home)
  file(MAKE_DIRECTORY ${home})
  file(CHMOD ${home} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  execute_process(COMMAND ${ZORVA_GPG} --homedir ${home} --batch --with-colons --import-options show-only
                          --import ${ZORVA_RELEASE_KEY}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE rc ERROR_QUIET)
  string(REGEX MATCH "\npub:[^\n]*\nfpr:::::::::([0-9A-F]+):" found "\n${listing}")
  set(ZORVA_RELEASE_FINGERPRINT ${CMAKE_MATCH_1})
  if(NOT rc EQUAL 0 OR NOT ZORVA_RELEASE_FINGERPRINT)
    message(FATAL_ERROR "${ZORVA_RELEASE_KEY} is not an OpenPGP public key")
  endif()
  string(REGEX MATCHALL "\npub:" primaries "\n${listing}")
  list(LENGTH primaries count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${ZORVA_RELEASE_KEY} must hold exactly one primary key")
  endif()
  if(listing MATCHES "\nsec:" OR listing MATCHES "^sec:")
    message(FATAL_ERROR "${ZORVA_RELEASE_KEY} holds a secret key: export the public key only")
  endif()
  set(ZORVA_RELEASE_KEYRING ${ZORVA_BIN_DIR}/data/zorva-release-keyring.gpg)
  file(MAKE_DIRECTORY ${ZORVA_BIN_DIR}/data)
  # gpgv reads a binary keyring: an armored key is converted.
  file(READ ${ZORVA_RELEASE_KEY} head LIMIT 15)
  if(head STREQUAL "-----BEGIN PGP ")
    execute_process(COMMAND ${ZORVA_GPG} --homedir ${home} --batch --yes --dearmor -o ${ZORVA_RELEASE_KEYRING}
                            ${ZORVA_RELEASE_KEY}
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "cannot convert ${ZORVA_RELEASE_KEY} into a keyring")
    endif()
  else()
    configure_file(${ZORVA_RELEASE_KEY} ${ZORVA_RELEASE_KEYRING} COPYONLY)
  endif()
  message(STATUS "Updates are trusted from key ${ZORVA_RELEASE_FINGERPRINT}")
else()
  message(STATUS "No release key (ZORVA_RELEASE_KEY): this build refuses every update installer")
endif()
