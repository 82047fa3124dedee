// SPDX-License-Identifier: MIT
// Opening windows: the eight effects' drawing order and steps, the
// front-to-back order and the owner map.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "screen/internal.h"
#include "screen_fixture.h"

namespace {

using screen_test::InitPc;

using Cell = std::pair<int, int>;  // screen column, row
using Steps = std::vector<std::vector<Cell>>;

// Records the cells an effect draws, split at each pause.
struct Recorder {
    // The last element is the step being filled, so the list must never be empty while an effect
    // draws. The state is static because the two callbacks receive no object to record into.
    static Steps steps;
    static std::vector<double> pauses;
    static void cell(std::int32_t col, std::int32_t row) { steps.back().emplace_back(col, row); }
    // A pause closes the current step and opens a new one. After an effect's final pause an empty
    // step is therefore left at the end.
    static void pause(double seconds) {
        pauses.push_back(seconds);
        steps.emplace_back();
    }
    // Must run before each recorded opening: it drops the previous recording, supplies the one
    // empty step that cell() writes into, and installs both hooks.
    static void start() {
        steps.assign(1, {});
        pauses.clear();
        screen_detail::effect_trace = cell;
        delay_hook = pause;
    }
    // The steps that ended with a pause.
    static Steps taken() { return Steps(steps.begin(), steps.end() - 1); }
};
Steps Recorder::steps;
std::vector<double> Recorder::pauses;

// Opens w with both hooks recording and returns one list of cells per step. The pause of 0.25 is a
// marker that a test can look for in Recorder::pauses. A refused opening or cells drawn after the
// last pause are reported as failures here, so callers check only the steps.
Steps open_recorded(Window* w, std::int16_t col, std::int16_t row, std::int16_t effect,
                    std::uint16_t level = 1) {
    Recorder::start();
    EXPECT_EQ(win_open(w, col, row, effect, 0.25, level), 0);
    EXPECT_TRUE(Recorder::steps.back().empty()) << "nothing drawn after the last pause";
    return Recorder::taken();
}

// Creates a closed window with every cell set to fill in attribute 0x17. There is no frame yet, so
// the fill reaches the edges, and no colour record is given, so nothing has to outlive the window.
Window* make_window(std::uint16_t cols, std::uint16_t rows, char fill = 'w') {
    Window* w = nullptr;
    EXPECT_GT(win_create(&w, cols, rows), 0);
    win_fill(w, nullptr, 7, 1, fill);
    return w;
}

// The cells of one column in drawing order, both ends included. The direction follows from the
// arguments: column(10, 7, 5) gives rows 7, 6, 5. The end test comes before the step, so equal
// ends give exactly one cell.
std::vector<Cell> column(int c, int from, int to) {
    std::vector<Cell> out;
    for (int r = from;; r += from <= to ? 1 : -1) {
        out.emplace_back(c, r);
        if (r == to) break;
    }
    return out;
}
std::vector<Cell> row(int r, int from, int to) {
    std::vector<Cell> out;
    for (int c = from;; c += from <= to ? 1 : -1) {
        out.emplace_back(c, r);
        if (c == to) break;
    }
    return out;
}
// Keeps order and duplicates, since the expected steps contain cells that an effect draws twice.
std::vector<Cell> join(std::initializer_list<std::vector<Cell>> parts) {
    std::vector<Cell> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A 4 x 3 window at (10, 5): columns 10-13, rows 5-7, middle cell (12, 6).
TEST(WinOpen, EachEffectsOrderOnASmallWindow) {
    struct Case {
        std::int16_t effect;
        Steps expect;
    };
    // Effects 1 to 4 start in a corner. Step k draws the k-th column over k rows, then the k-th
    // row back to the starting side, so their common cell comes twice: step 2 of effect 1 is
    // (11,5), (11,6), then (11,6), (10,6). Step 4 has no row left and draws a bare column. Effect
    // 5 starts at column 10 + 4 / 2 = 12, drawn twice, then goes one column right and one left;
    // column 14 is outside, so the last step has only column 10.
    const Case cases[] = {
        {1,
         {join({column(10, 5, 5), row(5, 10, 10)}), join({column(11, 5, 6), row(6, 11, 10)}),
          join({column(12, 5, 7), row(7, 12, 10)}), column(13, 5, 7)}},
        {2,
         {join({column(13, 5, 5), row(5, 13, 13)}), join({column(12, 5, 6), row(6, 13, 12)}),
          join({column(11, 5, 7), row(7, 13, 11)}), column(10, 5, 7)}},
        {3,
         {join({column(10, 7, 7), row(7, 10, 10)}), join({column(11, 7, 6), row(6, 11, 10)}),
          join({column(12, 7, 5), row(5, 12, 10)}), column(13, 7, 5)}},
        {4,
         {join({column(13, 7, 7), row(7, 13, 13)}), join({column(12, 7, 6), row(6, 13, 12)}),
          join({column(11, 7, 5), row(5, 13, 11)}), column(10, 7, 5)}},
        {5,
         {join({column(12, 5, 7), column(12, 5, 7)}), join({column(13, 5, 7), column(11, 5, 7)}),
          column(10, 5, 7)}},
        {6, {column(10, 5, 7), column(11, 5, 7), column(12, 5, 7), column(13, 5, 7)}},
        {7, {column(13, 5, 7), column(12, 5, 7), column(11, 5, 7), column(10, 5, 7)}},
        // Explosion: step 1 the middle row's cells 12, 13, the bottom row from
        // 13 back to 12, then columns 11 and 10 from the bottom up; step 2 the
        // top row, the bottom row from 13 back to 11, column 10 again.
        {-1,
         {{{12, 6}, {13, 6}, {13, 7}, {12, 7}, {11, 7}, {11, 6}, {10, 7}, {10, 6}},
          {{10, 5}, {11, 5}, {12, 5}, {13, 5}, {13, 7}, {12, 7}, {11, 7}, {10, 7}, {10, 6}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effect);
        InitPc p;
        Window* w = make_window(4, 3);
        EXPECT_EQ(open_recorded(w, 10, 5, c.effect), c.expect);
        // One pause per step, each with the seconds given to win_open unchanged.
        EXPECT_EQ(Recorder::pauses, std::vector<double>(c.expect.size(), 0.25));
        // The trace alone would not prove output, so the middle row is read from video memory as
        // well.
        EXPECT_EQ(p.emu.text_at(10, 6, 4), "wwww");
    }
}

TEST(WinOpen, OtherEffectCodesExplode) {
    Steps explosion;
    // -1 must stay first: its steps are the reference for the other codes.
    for (const int effect_code : {-1, 0, 8, -2, 100}) {
        const auto effect = static_cast<std::int16_t>(effect_code);
        SCOPED_TRACE(effect);
        InitPc p;
        const Steps got = open_recorded(make_window(7, 4), 3, 2, effect);
        if (effect == -1) explosion = got;
        EXPECT_EQ(got, explosion);
    }
}

TEST(WinOpen, SplitOnTheEvenWindowOfTheExample) {
    InitPc p;
    const Steps steps = open_recorded(make_window(10, 5), 15, 5, 5);
    // The middle is column 15 + 10 / 2 = 20, drawn twice in the first step. Step 6 would pair 25
    // with 15, but the window ends at column 24, so only the left column remains.
    const std::vector<std::vector<int>> columns = {{20, 20}, {21, 19}, {22, 18},
                                                   {23, 17}, {24, 16}, {15}};
    ASSERT_EQ(steps.size(), columns.size());
    for (std::size_t k = 0; k < steps.size(); ++k) {
        std::vector<Cell> expect;
        for (int c : columns[k]) {
            const auto part = column(c, 5, 9);
            expect.insert(expect.end(), part.begin(), part.end());
        }
        EXPECT_EQ(steps[k], expect) << "step " << k + 1;
    }
}

TEST(WinOpen, CornerWipeOnAWideWindowEndsWithBareColumns) {
    InitPc p;
    const Steps steps = open_recorded(make_window(10, 5), 0, 0, 1);
    ASSERT_EQ(steps.size(), 10u);
    EXPECT_EQ(steps[0], (std::vector<Cell>{{0, 0}, {0, 0}})) << "the corner twice";
    // The window has 5 rows, so the first five steps use up the rows. From the sixth step on, each
    // draws only a full column.
    for (std::size_t k = 5; k < 10; ++k)
        EXPECT_EQ(steps[k], column(static_cast<int>(k), 0, 4)) << k;
}

// Every effect leaves every cell of every small window drawn, the explosion of
// a window one row high and one or two columns wide included.
TEST(WinOpen, SmallWindowsEndWhole) {
    for (const int effect_code : {-1, 1, 2, 3, 4, 5, 6, 7}) {
        const auto effect = static_cast<std::int16_t>(effect_code);
        for (std::uint16_t cols = 1; cols <= 6; ++cols) {
            for (std::uint16_t rows = 1; rows <= 6; ++rows) {
                SCOPED_TRACE("effect " + std::to_string(effect) + " " + std::to_string(cols) + "x" +
                             std::to_string(rows));
                // A fresh machine for every size, so no earlier window or cell can make a later
                // check pass.
                InitPc p;
                // Blanks the screen, so each 'w' found below must come from the effect itself.
                scr_clear(7, 0);
                Window* w = make_window(cols, rows);
                open_recorded(w, 30, 10, effect);
                for (int r = 0; r < rows; ++r)
                    for (int c = 0; c < cols; ++c)
                        ASSERT_EQ(p.emu.char_at(30 + c, 10 + r), 'w') << c << "," << r;
                // The cell just right of the top row must stay blank: the effect may not draw past
                // the window's width.
                EXPECT_EQ(p.emu.char_at(30 + cols, 10), ' ');
            }
        }
    }
}

// Step counts and the step after which the whole window shows.
TEST(WinOpen, TheApplicationsExplosions) {
    struct Case {
        std::uint16_t cols, rows;
        std::int16_t col, row;
        std::size_t steps;
        std::size_t whole_after;
    };
    // The step count is half the width rounded up in both cases: 80 gives 40 and 51 gives 26. The
    // whole window already shows after step 21 or 14.
    for (const Case c : {Case{80, 25, 0, 0, 40, 21}, Case{51, 9, 15, 5, 26, 14}}) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
        InitPc p;
        scr_clear(7, 0);
        Window* w = make_window(c.cols, c.rows);
        const Steps steps = open_recorded(w, c.col, c.row, -1);
        ASSERT_EQ(steps.size(), c.steps);
        // Indexed from the window's own corner, so the position is subtracted from each traced
        // screen cell.
        std::vector<std::vector<bool>> drawn(c.rows, std::vector<bool>(c.cols, false));
        std::size_t whole_after = 0;
        for (std::size_t k = 0; k < steps.size(); ++k) {
            for (const auto& [col, r] : steps[k]) drawn[r - c.row][col - c.col] = true;
            const bool whole = std::all_of(drawn.begin(), drawn.end(), [](const auto& line) {
                return std::all_of(line.begin(), line.end(), [](bool b) { return b; });
            });
            // Stored counting from 1, so 0 can mean that the window is not whole yet, and only the
            // first whole step is kept.
            if (whole && whole_after == 0) whole_after = k + 1;
        }
        EXPECT_EQ(whole_after, c.whole_after);
        // After that, each step draws the top and bottom rows again.
        for (std::size_t k = c.whole_after; k < steps.size(); ++k)
            for (const auto& [col, r] : steps[k])
                EXPECT_TRUE(r == c.row || r == c.row + c.rows - 1) << "step " << k + 1;
    }
}

TEST(WinOpen, FullScreenExplosionFirstSteps) {
    InitPc p;
    const Steps steps = open_recorded(make_window(80, 25), 0, 0, -1);
    // Stops the test before steps[0] and steps[1] are read from a list that is too short.
    ASSERT_GE(steps.size(), 2u);
    // The middle cell is (80 / 2, 25 / 2) = (40, 12). Step 1 covers columns 38 to 42 of rows 12
    // and 13.
    EXPECT_EQ(steps[0], (std::vector<Cell>{{40, 12},
                                           {41, 12},
                                           {42, 12},
                                           {42, 13},
                                           {41, 13},
                                           {40, 13},
                                           {39, 13},
                                           {39, 12},
                                           {38, 13},
                                           {38, 12}}));
    // Step 2 grows the area by two columns on either side and one row above and below, to columns
    // 36 to 44 and rows 11 to 14. The order is top row, right columns, bottom row backwards, then
    // left columns upwards.
    EXPECT_EQ(steps[1], join({row(11, 38, 42), column(43, 11, 13), column(44, 11, 13),
                              row(14, 44, 38), column(37, 14, 11), column(36, 14, 11)}));
}

TEST(WinOpen, CentresWithUnsignedHalving) {
    InitPc p;
    Window* w = make_window(51, 9);
    open_recorded(w, -1, -1, 6);
    // 80 - 51 = 29, halved to 14; 25 - 9 = 16, halved to 8. Right and bottom name the last cell
    // inside: 14 + 51 - 1 = 64 and 8 + 9 - 1 = 16. The offset is in bytes, two per cell.
    EXPECT_EQ(w->left, 14);
    EXPECT_EQ(w->top, 8);
    EXPECT_EQ(w->right, 64);
    EXPECT_EQ(w->bottom, 16);
    EXPECT_EQ(w->screen_offset, (8 * 80 + 14) * 2);
}

TEST(WinOpen, AnOpenWindowIsNotOpenedAgain) {
    InitPc p;
    Window* w = make_window(5, 5);
    open_recorded(w, 0, 0, -1);
    Window* other = make_window(3, 3, 'o');
    open_recorded(other, 1, 1, -1);
    // Taken when w is at level 2 behind other. The refused call must leave position, level, map
    // and screen as they are.
    const auto map = win_owner_map;
    // Overwrites the picture after both openings, so a single byte written by the refused call
    // would show up.
    p.fill_segment(pc::colour_text_seg, 0xEE);
    Recorder::start();
    EXPECT_EQ(win_open(w, 10, 10, -1, 0.01, 1), -1);
    EXPECT_TRUE(Recorder::pauses.empty());
    EXPECT_TRUE(p.changed(pc::colour_text_seg, 0xEE).empty());
    EXPECT_EQ(w->left, 0);
    EXPECT_EQ(w->level, 2);
    EXPECT_EQ(win_owner_map, map);
}

// A copy of the whole level table, empty entries included, in which a test can count how often a
// window appears.
std::vector<Window*> level_entries() { return {win_levels.begin(), win_levels.end()}; }

TEST(WinOpen, TheApplicationsTwoOpenings) {
    InitPc p;
    Window* title = make_window(51, 9);
    Window* full = make_window(80, 25, ' ');
    open_recorded(title, 15, 5, -1);
    EXPECT_EQ(title->level, 1);
    EXPECT_EQ(win_level_count, 1);
    // Opening at level 1 puts full in front and moves title back to level 2, in the table and in
    // its own record.
    open_recorded(full, 0, 0, -1);
    EXPECT_EQ(full->level, 1);
    EXPECT_EQ(title->level, 2);
    EXPECT_EQ(win_level_count, 2);
    EXPECT_EQ(win_levels[1], full);
    EXPECT_EQ(win_levels[2], title);
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c)
            ASSERT_EQ(win_owner_map[static_cast<std::size_t>(r * 132 + c)], full->number);
    // Index 80 is column 80 of row 0, just right of the window. With rows 80 wide it would be the
    // first cell of row 1 and hold the window's number.
    EXPECT_EQ(win_owner_map[80], 0) << "the map's rows are 132 wide";
    // The title window is now wholly covered: its drawing shows nowhere.
    scr_clear(7, 0);
    win_fill(title, nullptr, 4, 4, 'T');
    win_print_at(title, -1, -1, 7, 0, "covered");
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) ASSERT_EQ(p.emu.char_at(c, r), ' ');
}

TEST(WinOpen, BehindAFrontWindowOnlyTheUncoveredPartShows) {
    InitPc p;
    Window* front = make_window(4, 2, 'F');
    Window* back = make_window(8, 4, 'B');
    open_recorded(front, 12, 11, 6);
    scr_print_at(12, 11, 7, 0, "scrn");  // drawn over the front window on the screen only
    // Level 2 places the new window behind the open one, so the explosion has to leave out columns
    // 12 to 15 of rows 11 and 12.
    open_recorded(back, 10, 10, -1, 2);
    EXPECT_EQ(back->level, 2);
    EXPECT_EQ(p.emu.text_at(12, 11, 4), "scrn") << "the front window's cells are not touched";
    EXPECT_EQ(p.emu.text_at(10, 11, 2), "BB");
    EXPECT_EQ(p.emu.text_at(10, 10, 8), "BBBBBBBB");
    EXPECT_EQ(win_owner_map[11 * 132 + 12], front->number);
    EXPECT_EQ(win_owner_map[11 * 132 + 11], back->number);
    // The explosion consulted the map for every cell it drew.
    for (const auto& step : Recorder::steps)
        for (const auto& [c, r] : step)
            EXPECT_EQ(win_owner_map[static_cast<std::size_t>(r * 132 + c)], back->number);
}

TEST(WinOpen, DeeperLevelsLeaveGapsThatMoveBackTogether) {
    InitPc p;
    Window* a = make_window(2, 2);
    Window* b = make_window(2, 2);
    Window* c = make_window(2, 2);
    open_recorded(a, 0, 0, 6, 1);
    // Level 3 with only level 1 in use leaves entry 2 empty, and the count is the deepest level
    // used, not the number of windows.
    open_recorded(b, 5, 0, 6, 3);
    EXPECT_EQ(win_level_count, 3);
    EXPECT_EQ(b->level, 3);
    EXPECT_EQ(win_levels[2], nullptr);
    // Everything from level 1 on moves back by one, the gap included: a goes to 2, the empty entry
    // to 3, b to 4.
    open_recorded(c, 10, 0, 6, 1);
    EXPECT_EQ(win_level_count, 4);
    EXPECT_EQ(win_levels[1], c);
    EXPECT_EQ(win_levels[2], a);
    EXPECT_EQ(win_levels[3], nullptr);
    EXPECT_EQ(win_levels[4], b);
    EXPECT_EQ(a->level, 2);
    EXPECT_EQ(b->level, 4);
    const auto entries = level_entries();
    for (Window* w : {a, b, c}) EXPECT_EQ(std::count(entries.begin(), entries.end(), w), 1);
}

TEST(WinOpen, TheBackLevel) {
    InitPc p;
    Window* z = make_window(6, 3, 'Z');
    Window* a = make_window(2, 2, 'A');
    Window* b = make_window(2, 2, 'B');
    Window* c = make_window(2, 2, 'C');
    // Level 255 is kept apart from the counted levels, so the count stays 0.
    open_recorded(z, 0, 0, 6, 255);
    EXPECT_EQ(z->level, 255);
    EXPECT_EQ(win_level_count, 0);
    EXPECT_EQ(win_levels[255], z);

    // The back window takes the entry after the last counted one, here 1 + 1 = 2, and is also
    // still found in entry 255. Code that walks the table can therefore meet it twice.
    open_recorded(a, 1, 1, 6, 1);  // deeper than the count: the back window goes behind it
    EXPECT_EQ(win_level_count, 1);
    EXPECT_EQ(win_levels[1], a);
    EXPECT_EQ(win_levels[2], z);
    EXPECT_EQ(z->level, 2);
    EXPECT_EQ(win_levels[255], z);

    open_recorded(b, 2, 1, 6, 1);
    EXPECT_EQ(win_levels[1], b);
    EXPECT_EQ(win_levels[2], a);
    EXPECT_EQ(win_levels[3], z);
    EXPECT_EQ(z->level, 3);
    EXPECT_EQ(win_level_count, 2);

    // The count jumps from 2 to 5, so z moves from entry 3 to 5 + 1 = 6. Entry 3 has to be
    // emptied, or z would stand in front of c as well.
    open_recorded(c, 4, 0, 6, 5);
    EXPECT_EQ(win_level_count, 5);
    EXPECT_EQ(win_levels[3], nullptr) << "the back window's old entry is emptied";
    EXPECT_EQ(win_levels[5], c);
    EXPECT_EQ(win_levels[6], z);
    EXPECT_EQ(z->level, 6);
    EXPECT_EQ(win_levels[255], z);
    // Front-most window wins each cell of the map.
    EXPECT_EQ(win_owner_map[1 * 132 + 1], a->number);
    // Column 2 of row 1 lies in a, b and z; b has the lowest level of the three and owns it.
    EXPECT_EQ(win_owner_map[1 * 132 + 2], b->number);
    EXPECT_EQ(win_owner_map[0 * 132 + 4], c->number);
    EXPECT_EQ(win_owner_map[2 * 132 + 5], z->number);
    EXPECT_EQ(win_owner_map[0 * 132 + 0], z->number);
}

TEST(WinOpen, LevelsWithoutRoomAreRefusedAndChangeNothing) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> before;  // levels opened first
        std::uint16_t level;
        std::int16_t result;
    };
    // -2 means a level outside 1 to 255. -3 means no room: entry 255 is already taken, or all 254
    // counted levels are in use, whichever counted level is asked for.
    const Case cases[] = {
        {"level 0", {}, 0, -2},
        {"level 256", {}, 256, -2},
        {"second back window", {255}, 255, -3},
        {"254 counted levels", {254}, 1, -3},
        {"254 counted levels, deeper", {254}, 254, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InitPc p;
        int x = 0;
        for (std::uint16_t level : c.before) {
            open_recorded(make_window(2, 2), static_cast<std::int16_t>(x), 0, 6, level);
            x += 3;
        }
        Window* w = make_window(3, 3, 'R');
        const auto map = win_owner_map;
        const auto levels = win_levels;
        const std::uint16_t count = win_level_count;
        // Emptied on purpose: it must still be empty afterwards, which shows that a refused
        // opening does not even install the default delay.
        delay_hook = nullptr;
        p.fill_segment(pc::colour_text_seg, 0xEE);
        EXPECT_EQ(win_open(w, 20, 10, -1, 0.01, c.level), c.result);
        EXPECT_EQ(w->level, 0);
        EXPECT_EQ(w->left, 0);
        EXPECT_EQ(delay_hook, nullptr);
        EXPECT_EQ(win_owner_map, map);
        EXPECT_EQ(win_levels, levels);
        EXPECT_EQ(win_level_count, count);
        EXPECT_TRUE(p.changed(pc::colour_text_seg, 0xEE).empty());
    }
}

TEST(WinOpen, With253CountedLevelsTheBackWindowKeepsItsEntry) {
    InitPc p;
    Window* deep = make_window(2, 2);
    Window* back = make_window(2, 2);
    Window* front = make_window(2, 2);
    open_recorded(deep, 0, 0, 6, 253);
    open_recorded(back, 3, 0, 6, 255);
    ASSERT_EQ(win_levels[254], nullptr);
    // The count becomes 254, so the entry after it is 255, the back window's own. It must be
    // neither moved nor emptied, while deep moves from 253 to 254.
    open_recorded(front, 6, 0, 6, 1);
    EXPECT_EQ(win_levels[255], back);
    EXPECT_EQ(back->level, 255);
    EXPECT_EQ(win_levels[254], deep);
    EXPECT_EQ(deep->level, 254);
    EXPECT_EQ(win_level_count, 254);
    // No counted level is left now, so one more opening is refused.
    EXPECT_EQ(win_open(make_window(2, 2), 9, 0, 6, 0.0, 1), -3);
}

TEST(WinOpen, InstallsDelayPreciseWhenTheHookIsEmpty) {
    InitPc p;
    Window* w = make_window(4, 1);
    // win_open fills in the default only when the hook is empty, so the hook is cleared first.
    delay_hook = nullptr;
    p.emu.log.clear();
    ASSERT_EQ(win_open(w, 0, 0, 6, 0.01, 1), 0);
    EXPECT_EQ(delay_hook, &delay_precise);
    // Four steps, each ending with delay_precise's restart of channel 0.
    const auto commands = p.writes_to(0x43);
    // A window 4 columns wide opens in 4 steps with effect 6. Each pause sends 0x34 once and 0x36
    // once to port 0x43, hence 4 of each.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 0x34), 4);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 0x36), 4);
}

}  // namespace
