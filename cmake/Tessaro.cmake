# Shared build settings: one interface target carries warnings, Qt definitions and sanitizers.
add_library(tessaro_options INTERFACE)
target_compile_options(tessaro_options INTERFACE -Wall -Wextra)
target_compile_definitions(tessaro_options INTERFACE
    QT_DEPRECATED_WARNINGS
    QT_DISABLE_DEPRECATED_BEFORE=0x050F00
    QT_NO_FOREACH
    QT_MESSAGELOGCONTEXT)

if(TESSARO_SANITIZE)
    set(_san "-fsanitize=${TESSARO_SANITIZE}" -fno-omit-frame-pointer)
    if(TESSARO_SANITIZE MATCHES "undefined")
        list(APPEND _san -fno-sanitize-recover=undefined)
    endif()
    target_compile_options(tessaro_options INTERFACE ${_san})
    target_link_options(tessaro_options INTERFACE ${_san})
endif()

# tessaro_library(<name> SOURCES ... [LINKS ...]): a static library from the listed files of the
# current folder. Sources are listed explicitly so that what a library is made of, and what it
# links, can be read here; a file added later is added to its list, which CMake picks up itself.
function(tessaro_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC tessaro_options ${ARG_LINKS})
endfunction()
