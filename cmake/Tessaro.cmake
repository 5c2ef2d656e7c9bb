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

# tessaro_library(<name> [LINKS ...]): a static library from the .cpp/.h files of the current
# folder (not its subfolders), so adding a source file needs no edit here.
function(tessaro_library name)
    cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
    file(GLOB _src CONFIGURE_DEPENDS
        "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h" "${CMAKE_CURRENT_SOURCE_DIR}/*.ui")
    if(NOT _src)
        set(_stub "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
        file(WRITE "${_stub}" "// placeholder: this folder has no sources yet\n")
        set(_src "${_stub}")
    endif()
    add_library(${name} STATIC ${_src})
    # With Ninja the moc step reruns only when a file it already knows changes, so a header that
    # the glob adds later would never be moc'ed. Every configure (which a changed glob triggers)
    # drops the step's stamp; moc itself then regenerates only what is out of date.
    file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/timestamp")
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC tessaro_options ${ARG_LINKS})
endfunction()
