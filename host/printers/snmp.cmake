# SPDX-License-Identifier: MIT
# Net-SNMP for the SNMP printers. As with libcups, the program loads it at
# run time (dlopen) when such a printer is configured, so only its headers
# are needed to build (Debian's libsnmp-dev).
find_path(NET_SNMP_INCLUDE_DIR net-snmp/net-snmp-config.h REQUIRED)
target_include_directories(host_printers SYSTEM PRIVATE ${NET_SNMP_INCLUDE_DIR})
