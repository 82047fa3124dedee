// SPDX-License-Identifier: MIT
// golden.h - golden screens for the app tests: 80 x 25 cells kept as text in
// tests/app/golden/NAME.txt, loaded, captured from the emulated PC and
// compared cell by cell, with a failure report that reads like a picture.
//
// File format: '#' lines are comments; "text:", "background:" and
// "foreground:" each open a grid of 25 rows, every row "|" + 80 cells + "|".
// Text cells are code page 437 characters as their Unicode glyphs, with the
// control pictures U+2400-U+241F for bytes 00h-1Fh and U+2421 for 7Fh (so
// byte 00h, "␀", never looks like the blank 20h). The colour grids hold one
// hex digit per cell: the attribute's high and low nibble.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "support/emulated_pc.h"

namespace golden {

inline constexpr int cols = 80;
inline constexpr int rows = 25;

struct Screen {
    std::array<std::uint8_t, cols * rows> chars{};
    std::array<std::uint8_t, cols * rows> attrs{};
};

// The displayed page of the emulated PC.
Screen capture(const testing_pc::EmulatedPc& pc);

// Reads tests/app/golden/NAME.txt. On a missing or malformed file returns
// false with the reason in error.
bool load(const std::string& name, Screen& screen, std::string& error);

// The Unicode glyph shown for a code page 437 byte, as UTF-8.
std::string glyph(std::uint8_t byte);

// Success when all 2000 cells match; otherwise the count of differing cells,
// the differing rows of both screens with the cells marked, and the first
// differences with their attributes.
::testing::AssertionResult matches(const std::string& name, const Screen& actual);

}  // namespace golden
