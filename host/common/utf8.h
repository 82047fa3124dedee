// SPDX-License-Identifier: MIT
// utf8.h - where user-given text is checked for UTF-8 before it is shown.
#pragma once

#include <cstddef>
#include <string_view>

namespace host {

// Length of the valid UTF-8 sequence at s[i] (1 for ASCII), or 0: no
// overlong forms, no surrogates, nothing past U+10FFFF, nothing cut off at
// the end of s. code_point, when given, receives what it encodes.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i, char32_t* code_point = nullptr);

}  // namespace host
