# The Wayland protocol code, generated at build time with wayland-scanner
# from the protocol files of Debian's source packages, which
# scripts/wayland-protocols.sh fetches, pins and checks into the build tree.
set(WL_PROTOCOLS_DIR ${CMAKE_BINARY_DIR}/wayland-protocols)
execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/wayland-protocols.sh ${WL_PROTOCOLS_DIR}
                RESULT_VARIABLE wl_protocols_fetched)
if(NOT wl_protocols_fetched EQUAL 0)
  message(FATAL_ERROR "cannot fetch the Wayland protocol files (scripts/wayland-protocols.sh); see above")
endif()
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)

set(WL_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/wayland-generated)
file(MAKE_DIRECTORY ${WL_GENERATED})
set(WL_PROTOCOL_SOURCES)
foreach(protocol ext-data-control-v1 wlr-data-control-unstable-v1 wlr-foreign-toplevel-management-unstable-v1
                 virtual-keyboard-unstable-v1 fake-input plasma-window-management xdg-activation-v1)
  set(xml ${WL_PROTOCOLS_DIR}/xml/${protocol}.xml)
  add_custom_command(OUTPUT ${WL_GENERATED}/${protocol}-client.h
    COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${WL_GENERATED}/${protocol}-client.h
    DEPENDS ${xml} VERBATIM)
  add_custom_command(OUTPUT ${WL_GENERATED}/${protocol}.c
    COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${WL_GENERATED}/${protocol}.c
    DEPENDS ${xml} VERBATIM)
  list(APPEND WL_PROTOCOL_SOURCES ${WL_GENERATED}/${protocol}-client.h ${WL_GENERATED}/${protocol}.c)
endforeach()
# Generated code is not ours to keep warning-free. The Wayland session and
# the Wayland test clients link it.
set_source_files_properties(${WL_PROTOCOL_SOURCES} PROPERTIES COMPILE_OPTIONS "-w")
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
add_library(stashwell_wayland_protocols STATIC ${WL_PROTOCOL_SOURCES})
target_include_directories(stashwell_wayland_protocols PUBLIC ${WL_GENERATED})
target_link_libraries(stashwell_wayland_protocols PUBLIC PkgConfig::WAYLAND_CLIENT)
