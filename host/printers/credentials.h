// SPDX-License-Identifier: MIT
// credentials.h - the user and password a printer's URI may carry: read for
// the printer that asks for them, and kept out of everything shown.
#pragma once

#include <sys/socket.h>

#include <string>
#include <string_view>

namespace host::printers {

// The user and password of a URI, percent-decoded.
struct UriLogin {
    std::string user;
    std::string password;
    bool has_password = false;
};

// A URI without its user and password: from "//" to the last '@' before the
// first '/' after it, as libcups takes them (ipp://user:pw@host/p ->
// ipp://host/p); of snmp://, the community, up to the last '@'
// (snmp://co/mm@host -> snmp://host); anything else as it is. What a port
// shows and reports of its printer never carries a password.
std::string without_credentials(std::string_view spec);
// A SPEC as a message shows it before it is known to parse: without its user
// and password when they are sure to be all before the first '/', else by
// its scheme alone ("ipp://…", "ipp:…"). Paths and queue names as they are.
std::string shown_spec(std::string_view spec);
// Whether the user information of a URI holds an unencoded '@', '?', '#'
// or '/', which libcups would read as something else.
bool user_info_needs_encoding(std::string_view uri);
// The user and password in the user information of a URI.
UriLogin uri_login(std::string_view uri);
// The address is this machine's: a password may go there without TLS.
bool loopback_address(const sockaddr* address);

}  // namespace host::printers
