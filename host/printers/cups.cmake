# SPDX-License-Identifier: MIT
# libcups for the network printers and CUPS queues. The program loads it at
# run time (dlopen), only when such a printer is configured, so only its
# headers are needed to build. Debian 12's libcups2-dev ships no pkg-config
# file, so CMake's own FindCups is the fallback.
pkg_check_modules(CUPS QUIET IMPORTED_TARGET GLOBAL cups)
if(CUPS_FOUND)
  set(vardelux_cups_target PkgConfig::CUPS)
else()
  find_package(Cups REQUIRED)
  set_target_properties(Cups::Cups PROPERTIES IMPORTED_GLOBAL TRUE)
  set(vardelux_cups_target Cups::Cups)
endif()
target_include_directories(host_printers PRIVATE
  $<TARGET_PROPERTY:${vardelux_cups_target},INTERFACE_INCLUDE_DIRECTORIES>)


# Tests that set libcups' own options (cupsSetServer) link it; the library
# the printers then load is that same one.
add_library(vardelux_cups_for_tests INTERFACE)
target_link_libraries(vardelux_cups_for_tests INTERFACE ${vardelux_cups_target})
