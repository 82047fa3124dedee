# libcups for the network printers and CUPS queues. Debian 12's libcups2-dev
# ships no pkg-config file, so CMake's own FindCups is the fallback.
pkg_check_modules(CUPS QUIET IMPORTED_TARGET cups)
if(CUPS_FOUND)
  target_link_libraries(platform PRIVATE PkgConfig::CUPS)
else()
  find_package(Cups REQUIRED)
  target_link_libraries(platform PRIVATE Cups::Cups)
endif()
