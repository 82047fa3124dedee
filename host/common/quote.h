// SPDX-License-Identifier: MIT
// quote.h - user-given text made safe to show in a message on a terminal:
// bytes a terminal would act on never reach it raw. Shared by the command
// line and the terminal front end, which names the terminal type it refuses.
#pragma once

#include <string>
#include <string_view>

namespace host {

// s with every byte a terminal could take as a control written as \xHH (two
// upper-case hex digits): C0 controls, DEL, the C1 controls (raw or as UTF-8),
// bytes that are not part of valid UTF-8, the backslash itself (so that the
// form cannot be mistaken), and any ASCII byte in also. Everything else, printable
// UTF-8 included, stays as it is.
std::string escape_bytes(std::string_view s, std::string_view also = {});

// escape_bytes(s) between single quotes: the form user-given text takes in
// every message ("unknown adapter 'x\x1B[2J'").
std::string quote(std::string_view s);

// quote(s), but a text longer than max_bytes is shown by its first
// max_bytes (never half a character) and its length: "'xterm-aaaa'...
// (100000 bytes)". For text that can be any size (the environment's).
std::string quote_cut(std::string_view s, std::size_t max_bytes);

// A message from a lower layer made fit to print after "vardelux: ": its
// control bytes escaped as above (its backslashes left alone: they may be
// its own text) and a final full stop dropped.
std::string message_text(std::string_view sentence);

}  // namespace host
