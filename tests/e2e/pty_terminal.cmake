# SPDX-License-Identifier: MIT
# The pseudo-terminal harness that the end-to-end tests and the benchmarks
# share: the real binary on a pty, its screen read back through libvterm.
include_guard(GLOBAL)
pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET GLOBAL vterm)
add_library(pty_terminal STATIC ${CMAKE_CURRENT_LIST_DIR}/pty_terminal.cpp)
target_include_directories(pty_terminal PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(pty_terminal PUBLIC PkgConfig::VTERM vardelux_flags PRIVATE util)
