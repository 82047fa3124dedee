// SPDX-License-Identifier: MIT
// Code page 437, the PC's character ROM, as Unicode glyphs for the terminal,
// and the terminal library's line-drawing set for terminals without Unicode.
#include <algorithm>
#include <utility>

#include "host/terminal/terminal.h"

namespace host::term {

namespace {

// One row per high nibble, in code-point order. 00h is shown as a blank;
// 01h-1Fh and 7Fh are graphic glyphs, as the character ROM draws them.
// clang-format off
constexpr char32_t cp437[256] = {
    // 00h: blank, faces, card suits, bullets, gender signs, notes, sun
    U' ',    U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    // 10h: pointers, arrows, pilcrow, section, bar
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
    // 20h: ASCII
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    // 30h
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    // 40h
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    // 50h
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    // 60h
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    // 70h: ASCII, and 7Fh the house
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'{', U'|', U'}', U'~', U'\u2302',
    // 80h: accented Latin letters
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    // 90h: accented letters, ligatures, currency signs
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    // A0h: accented letters, ordinals, inverted marks, fractions, guillemets
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    // B0h: shades, single and double box drawing
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    // C0h: box drawing
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    // D0h: box drawing, blocks
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    // E0h: Greek letters and mathematics
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    // F0h: mathematics, degree, dots, square root, superscripts, square, no-break space
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};
// clang-format on

// Code page 437 bytes and the acsc letter of the nearest line-drawing
// character. Double and mixed lines map to the single ones of the same shape.
// clang-format off
constexpr std::pair<std::uint8_t, char> acs_pairs[] = {
    {0x04, '`'},  // diamond
    {0x07, '~'}, {0xF9, '~'}, {0xFA, '~'},  // bullets
    {0x10, '+'}, {0x1A, '+'},  // right arrows
    {0x11, ','}, {0x1B, ','},  // left arrows
    {0x18, '-'}, {0x1E, '-'},  // up arrows
    {0x19, '.'}, {0x1F, '.'},  // down arrows
    {0x9C, '}'},  // pound sterling
    {0xB0, 'h'},  // light shade: board of squares
    {0xB1, 'a'}, {0xB2, 'a'},  // medium and dark shade: checker board
    {0xB3, 'x'}, {0xBA, 'x'},  // vertical lines
    {0xB4, 'u'}, {0xB5, 'u'}, {0xB6, 'u'}, {0xB9, 'u'},  // right tees
    {0xBF, 'k'}, {0xB7, 'k'}, {0xB8, 'k'}, {0xBB, 'k'},  // upper right corners
    {0xC0, 'm'}, {0xC8, 'm'}, {0xD3, 'm'}, {0xD4, 'm'},  // lower left corners
    {0xC1, 'v'}, {0xCA, 'v'}, {0xCF, 'v'}, {0xD0, 'v'},  // bottom tees
    {0xC2, 'w'}, {0xCB, 'w'}, {0xD1, 'w'}, {0xD2, 'w'},  // top tees
    {0xC3, 't'}, {0xC6, 't'}, {0xC7, 't'}, {0xCC, 't'},  // left tees
    {0xC4, 'q'}, {0xCD, 'q'},  // horizontal lines
    {0xC5, 'n'}, {0xCE, 'n'}, {0xD7, 'n'}, {0xD8, 'n'},  // crosses
    {0xD9, 'j'}, {0xBC, 'j'}, {0xBD, 'j'}, {0xBE, 'j'},  // lower right corners
    {0xDA, 'l'}, {0xC9, 'l'}, {0xD5, 'l'}, {0xD6, 'l'},  // upper left corners
    {0xDB, '0'},  // full block
    {0xE3, '{'},  // pi
    {0xF1, 'g'},  // plus or minus
    {0xF2, 'z'},  // greater or equal
    {0xF3, 'y'},  // less or equal
    {0xF8, 'f'},  // degree
};
// clang-format on

}  // namespace

char32_t cp437_glyph(std::uint8_t code) { return cp437[code]; }

int cp437_from_unicode(char32_t ch) {
    if (ch >= 0x20 && ch < 0x7F) return static_cast<int>(ch);
    if (ch < 0x80) return -1;
    for (int code = 0x80; code < 0x100; ++code)
        if (cp437[code] == ch) return code;
    return -1;
}

char acs_fallback(std::uint8_t code) {
    const auto* it = std::find_if(std::begin(acs_pairs), std::end(acs_pairs),
                                  [code](const auto& p) { return p.first == code; });
    return it == std::end(acs_pairs) ? '\0' : it->second;
}

}  // namespace host::term
