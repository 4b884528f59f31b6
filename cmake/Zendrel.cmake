# Build helpers shared by every directory.

# Warnings are on in the project's own code (not in third-party code), and
# fatal where the project checks itself (ZENDREL_WERROR, which scripts/test
# and CI turn on); a plain build never fails on a compiler's warning.
add_library (zendrel_warnings INTERFACE)
target_compile_options (zendrel_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wimplicit-fallthrough
    $<$<BOOL:${ZENDREL_WERROR}>:-Werror>)

# Include root for every target: headers are named from the project root,
# as in "util/mod_util.h".
add_library (zendrel_base INTERFACE)
target_include_directories (zendrel_base INTERFACE ${PROJECT_SOURCE_DIR})
target_link_libraries (zendrel_base INTERFACE zendrel_warnings)

# The board layer the firmware links against. The firmware libraries name
# only this facade; which implementation stands behind it is chosen in hal/
# by ZENDREL_BOARD (the host emulation, or the board image's stand-in).
add_library (zendrel_board INTERFACE)

# A firmware library: no exceptions, no RTTI, linked against the board facade.
function (zendrel_firmware_library name)
    add_library (${name} STATIC ${ARGN})
    target_link_libraries (${name} PUBLIC zendrel_base zendrel_board)
    target_compile_options (${name} PRIVATE -fno-exceptions -fno-rtti)
    set_property (GLOBAL APPEND PROPERTY ZENDREL_FIRMWARE_LIBS ${name})
endfunction ()

# zendrel_firmware: every firmware library at once.
function (zendrel_firmware_aggregate)
    get_property (libs GLOBAL PROPERTY ZENDREL_FIRMWARE_LIBS)
    add_library (zendrel_firmware INTERFACE)
    target_link_libraries (zendrel_firmware INTERFACE ${libs})
endfunction ()
