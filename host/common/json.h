// SPDX-License-Identifier: MIT
// json.h - a JSON string from any bytes, for the forms that write JSON by
// hand (the program links no JSON library: what it writes is small and flat).
#pragma once

#include <string>
#include <string_view>

namespace host {

// The quoted string. Bytes that are not UTF-8 (a path or a name sent by a
// printer may hold any) are written as the code point of the same number,
// so the document stays valid.
std::string json_string(std::string_view s);

}  // namespace host
