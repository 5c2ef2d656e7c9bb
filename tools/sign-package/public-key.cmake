# Included by resources/CMakeLists.txt right after the target that lays out Resources/.
# The update public key shipped in Resources/configs/app.xml: with a key, the application
# installs only packages signed with its secret key (see README, "Signed updates").
set(TESSARO_UPDATE_PUBLIC_KEY "" CACHE STRING "Base64 Ed25519 public key for update packages (sign-package --public)")
if(TESSARO_UPDATE_PUBLIC_KEY)
    if(NOT TESSARO_UPDATE_PUBLIC_KEY MATCHES "^[A-Za-z0-9+/]+=*$")
        message(FATAL_ERROR "TESSARO_UPDATE_PUBLIC_KEY is not base64: ${TESSARO_UPDATE_PUBLIC_KEY}")
    endif()
    string(LENGTH "${TESSARO_UPDATE_PUBLIC_KEY}" _keyLength)
    if(NOT _keyLength EQUAL 44)
        message(FATAL_ERROR "TESSARO_UPDATE_PUBLIC_KEY must be a 32-byte key in base64 (44 characters)")
    endif()
endif()
add_custom_command(TARGET tessaro_resources POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DAPP_XML=${TESSARO_APP_DIR}/Resources/configs/app.xml
            -DKEY=${TESSARO_UPDATE_PUBLIC_KEY} -P "${CMAKE_CURRENT_LIST_DIR}/set-public-key.cmake"
    VERBATIM)
