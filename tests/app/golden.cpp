// SPDX-License-Identifier: MIT
#include "golden.h"

#include <iconv.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace golden {

namespace {

// Glyphs of all 256 bytes, built once: the upper half through iconv's code
// page 437, ASCII as itself, the control bytes as their control pictures.
struct GlyphTable {
    // glyph() reads utf8 and load() reads byte_of. They are inverses as long as no two bytes share
    // a code point; if some did, byte_of would keep the highest of them.
    std::array<std::string, 256> utf8;
    std::map<char32_t, std::uint8_t> byte_of;

    GlyphTable() {
        iconv_t cd = iconv_open("UTF-8", "CP437");
        for (int b = 0; b < 256; ++b) {
            char32_t cp;
            // iconv would turn these bytes into unprintable control characters, so they are mapped
            // by hand: 0Dh becomes U+240D.
            if (b < 0x20)
                cp = 0x2400 + static_cast<char32_t>(b);
            else if (b == 0x7F)
                cp = 0x2421;
            else if (b < 0x80)
                cp = static_cast<char32_t>(b);
            else
                cp = from_iconv(cd, static_cast<std::uint8_t>(b));
            utf8[static_cast<std::size_t>(b)] = encode(cp);
            byte_of[cp] = static_cast<std::uint8_t>(b);
        }
        // iconv_open reports failure as -1, not null, and there is then no descriptor to close.
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }

    // Converts one byte to its code point by way of UTF-8, for example C4h to the bytes E2 94 80
    // and then to U+2500. A missing converter or a failed conversion gives U+FFFD, and the table
    // is still built.
    static char32_t from_iconv(iconv_t cd, std::uint8_t b) {
        if (cd == reinterpret_cast<iconv_t>(-1)) return U'\uFFFD';
        char in[1] = {static_cast<char>(b)};
        char out[8] = {};
        char* ip = in;
        char* op = out;
        std::size_t il = 1, ol = sizeof out;
        if (iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1)) return U'\uFFFD';
        char32_t cp = 0;
        decode(std::string(out, static_cast<std::size_t>(op - out)), 0, cp);
        return cp;
    }

    // Encodes in one to three bytes, enough up to U+FFFF and so for code page 437. U+2500 takes
    // the last branch: E0h | 2, 80h | 14h and 80h | 0 give E2 94 80.
    static std::string encode(char32_t cp) {
        std::string s;
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
        return s;
    }

    // Decodes one UTF-8 sequence at s[i]; returns its length, 0 if malformed.
    static std::size_t decode(const std::string& s, std::size_t i, char32_t& cp) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The high bits of the lead byte give the length. A continuation byte (10xxxxxx) cannot
        // start a sequence and gets 0. The caller must pass i below s.size().
        std::size_t n = c < 0x80         ? 1
                        : (c >> 5) == 6  ? 2
                        : (c >> 4) == 14 ? 3
                        : (c >> 3) == 30 ? 4
                                         : 0;
        // Checked before the loop, so that a sequence cut off by the end of the line is not read
        // past it.
        if (n == 0 || i + n > s.size()) return 0;
        // Keeps the payload bits of the lead byte; each continuation byte then adds six. E2 94 80
        // gives 2, then 94h, then 2500h.
        cp = n == 1 ? c : n == 2 ? c & 0x1Fu : n == 3 ? c & 0x0Fu : c & 0x07u;
        for (std::size_t k = 1; k < n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d >> 6) != 2) return 0;
            cp = cp << 6 | (d & 0x3Fu);
        }
        return n;
    }
};

const GlyphTable& table() {
    static const GlyphTable t;
    return t;
}

std::string golden_path(const std::string& name) {
    return std::string(TESTS_DIR) + "/app/golden/" + name + ".txt";
}

// The 80 cells of one grid row, each as a code point, or an error.
bool split_row(const std::string& line, std::vector<char32_t>& cells, std::string& error) {
    cells.clear();
    // Advances by whole sequences, so cells counts characters and not bytes.
    for (std::size_t i = 0; i < line.size();) {
        char32_t cp = 0;
        const std::size_t n = GlyphTable::decode(line, i, cp);
        if (n == 0) {
            error = "malformed UTF-8";
            return false;
        }
        cells.push_back(cp);
        i += n;
    }
    // The size test comes first and keeps front() and back() off an empty vector. A carriage
    // return left at the end of the line counts as a cell and fails here.
    if (cells.size() != cols + 2 || cells.front() != U'|' || cells.back() != U'|') {
        error = "a row must be \"|\", 80 cells and \"|\"";
        return false;
    }
    // With the bars gone, the index in cells is the screen column.
    cells.erase(cells.begin());
    cells.pop_back();
    return true;
}

std::string hex2(std::uint8_t v) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", v);
    return buf;
}

}  // namespace

std::string glyph(std::uint8_t byte) { return table().utf8[byte]; }

Screen capture(const testing_pc::EmulatedPc& pc) {
    Screen s;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            // Row by row, the same order load() uses: column 39 of row 16 is index 16 * 80 + 39 =
            // 1319.
            s.chars[static_cast<std::size_t>(r * cols + c)] = pc.char_at(c, r);
            s.attrs[static_cast<std::size_t>(r * cols + c)] = pc.attr_at(c, r);
        }
    return s;
}

// Works in two states: between grids it looks for a heading, inside one it takes the next 25 lines
// as rows. The first bad line ends it, and screen may then be partly filled.
bool load(const std::string& name, Screen& screen, std::string& error) {
    std::ifstream in(golden_path(name));
    if (!in) {
        error = "cannot read " + golden_path(name);
        return false;
    }
    screen = Screen{};
    enum Grid { none, text, background, foreground };
    bool seen[4] = {};
    Grid grid = none;
    int row = 0, line_no = 0;
    std::string line;
    std::vector<char32_t> cells;
    while (std::getline(in, line)) {
        ++line_no;
        const std::string where = golden_path(name) + ":" + std::to_string(line_no) + ": ";
        // A full grid returns to the heading state. Comments and blank lines are skipped only
        // here; inside a grid they fail as malformed rows.
        if (grid == none || row == rows) {
            if (line.empty() || line[0] == '#') continue;
            if (line == "text:")
                grid = text;
            else if (line == "background:")
                grid = background;
            else if (line == "foreground:")
                grid = foreground;
            else {
                error = where + "expected a comment or a grid heading";
                return false;
            }
            if (seen[grid]) {
                error = where + "grid given twice";
                return false;
            }
            seen[grid] = true;
            row = 0;
            continue;
        }
        if (!split_row(line, cells, error)) {
            error = where + error;
            return false;
        }
        for (int c = 0; c < cols; ++c) {
            const char32_t cp = cells[static_cast<std::size_t>(c)];
            const auto i = static_cast<std::size_t>(row * cols + c);
            if (grid == text) {
                const auto found = table().byte_of.find(cp);
                if (found == table().byte_of.end()) {
                    error = where + "column " + std::to_string(c) + " is no code page 437 glyph";
                    return false;
                }
                screen.chars[i] = found->second;
            } else {
                int v = -1;
                // Only capital hex digits count, as hex2() prints them; other characters leave v
                // at -1.
                if (cp >= U'0' && cp <= U'9') v = static_cast<int>(cp - U'0');
                if (cp >= U'A' && cp <= U'F') v = static_cast<int>(cp - U'A' + 10);
                if (v < 0) {
                    error = where + "column " + std::to_string(c) + " is no hex digit";
                    return false;
                }
                const auto nibble = static_cast<std::uint8_t>(v);
                // Each colour grid replaces its own nibble and keeps the other, so the two may
                // come in either order: background 1 makes 10h, and foreground 7 then makes 17h.
                screen.attrs[i] =
                    grid == background
                        ? static_cast<std::uint8_t>((screen.attrs[i] & 0x0F) | nibble << 4)
                        : static_cast<std::uint8_t>((screen.attrs[i] & 0xF0) | nibble);
            }
        }
        ++row;
    }
    // The row count catches a file that ends inside its last grid. An earlier grid cut short fails
    // sooner, when the next heading is read as a row.
    if (!seen[text] || !seen[background] || !seen[foreground] || row != rows) {
        error = golden_path(name) + ": needs complete text, background and foreground grids";
        return false;
    }
    return true;
}

::testing::AssertionResult matches(const std::string& name, const Screen& actual) {
    Screen expected;
    std::string error;
    if (!load(name, expected, error)) return ::testing::AssertionFailure() << error;

    int differing = 0;
    std::ostringstream rows_report, cells_report;
    for (int r = 0; r < rows; ++r) {
        std::string want, got, marks;
        bool row_differs = false;
        for (int c = 0; c < cols; ++c) {
            const auto i = static_cast<std::size_t>(r * cols + c);
            // A change of colour alone also makes a cell differ, though both glyphs then look
            // alike in the drawn rows.
            const bool same =
                expected.chars[i] == actual.chars[i] && expected.attrs[i] == actual.attrs[i];
            want += glyph(expected.chars[i]);
            got += glyph(actual.chars[i]);
            marks += same ? ' ' : '^';
            if (same) continue;
            row_differs = true;
            // The count goes on past 20; just the list of single cells stops there.
            if (++differing <= 20)
                cells_report << "  (" << c << ", " << r << "): expected "
                             << glyph(expected.chars[i]) << " " << hex2(expected.chars[i])
                             << "h attr " << hex2(expected.attrs[i]) << "h, got "
                             << glyph(actual.chars[i]) << " " << hex2(actual.chars[i]) << "h attr "
                             << hex2(actual.attrs[i]) << "h\n";
        }
        // The spaces before marks are as wide as the "expected" prefix, which puts each ^ under
        // its cell.
        if (row_differs)
            rows_report << "row " << r << "\n  expected |" << want << "|\n  actual   |" << got
                        << "|\n            " << marks << "\n";
    }
    if (differing == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "screen differs from golden \"" << name << "\" in " << differing << " of 2000 cells\n"
           << rows_report.str() << "first differences:\n"
           << cells_report.str();
}

}  // namespace golden
