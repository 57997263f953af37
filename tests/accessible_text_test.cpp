// The text screen readers are given: rows to text, the caret, the change
// events between two texts, the units a reader steps by and the colour runs.
#include "platform/accessible_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Colours are 0xRRGGBB, one for each cell.
constexpr uint32_t white = 0xFFFFFF;
constexpr uint32_t red = 0xFF0000;

// A grid of the given rows (each padded with blanks to columns), all white.
ScreenText grid(const std::vector<std::u32string>& rows, int columns = 10)
{
    ScreenText screen;
    screen.columns = columns;
    screen.rows = static_cast<int>(rows.size());
    for (std::u32string row : rows) {
        // Each row is copied by the loop because it is resized here. Padding makes cells exactly
        // rows times columns long; a row longer than columns would be cut.
        row.resize(static_cast<size_t>(columns), U' ');
        screen.cells += row;
    }
    screen.colours.assign(screen.cells.size(), white);
    return screen;
}

// The default caret of -1, -1 stands for no editor waiting, in which case previousCaret decides
// where the caret is.
AccessibleText textOf(const std::vector<std::u32string>& rows, int caretRow = -1,
                      int caretColumn = -1, int previousCaret = 0)
{
    ScreenText screen = grid(rows);
    screen.caretRow = caretRow;
    screen.caretColumn = caretColumn;
    return accessibleText(screen, previousCaret);
}

std::u32string spanText(const AccessibleText& text, TextSpan span)
{
    return textOfSpan(text, span);
}

TEST(AccessibleText, RowsLoseTheirTrailingBlanksAndAreJoinedByLineBreaks)
{
    const AccessibleText text = textOf({U"  Welcome", U"", U"1. Make", U"   "});
    EXPECT_EQ(text.text, U"  Welcome\n\n1. Make\n");
    // "  Welcome" has 9 characters and a break, so the next row starts at 10. The empty row adds
    // only its break, giving 11, and "1. Make" with its break gives 19. No break follows the last
    // row, so its start is also the length of the text.
    EXPECT_EQ(text.rowStarts, (std::vector<int>{0, 10, 11, 19}));
    EXPECT_EQ(text.colours.size(), text.text.size());

    EXPECT_EQ(accessibleText(ScreenText{}, 5).text, U"") << "no grid, no text";
    ScreenText cut = grid({U"abc"});
    // One row of 10 columns needs 10 cells; with 4 left, reading by rows and columns would run
    // past the end.
    cut.cells.resize(4);
    EXPECT_EQ(accessibleText(cut, 0).text, U"") << "a grid short of its cells is not read";
}

TEST(AccessibleText, CaretStandsAtTheEditorsCellOrStaysWhereItWas)
{
    struct Case {
        int row;
        int column;
        int previous;
        int expected;
    };
    // Rows "ab", "", "cdef": offsets 0-2, 3, 4-8.
    const Case cases[] = {
        {0, 0, 0, 0},    {0, 2, 0, 2}, {0, 7, 0, 2}, // past the row's last character: its end
        {1, 0, 0, 3},    {2, 3, 0, 7}, {2, 4, 0, 8}, {-1, -1, 5, 5}, // not waiting: where it was
        {-1, -1, 40, 8},                                             // clamped to the text
    };
    // The third row starts at 4, so column 3 gives 7 and column 4 gives 8, the end of the text.
    // Column 7 of "ab" is held at 2, before the line break, so the caret cannot slip into the next
    // row.
    for (const Case& c : cases) {
        const AccessibleText text = textOf({U"ab", U"", U"cdef"}, c.row, c.column, c.previous);
        EXPECT_EQ(text.caret, c.expected) << c.row << "," << c.column;
    }
}

TEST(AccessibleText, CellsAndOffsetsMapBothWays)
{
    const AccessibleText text = textOf({U"ab", U"", U"cdef"});
    // The third row starts at offset 4, so column 1 is offset 5, and the same offset must lead
    // back to that cell.
    EXPECT_EQ(offsetOfCell(text, 2, 1), 5);
    const TextCell cell = cellOfOffset(text, 5);
    EXPECT_EQ(cell.row, 2);
    EXPECT_EQ(cell.column, 1);
    const TextCell lineBreak = cellOfOffset(text, 2);
    EXPECT_EQ(lineBreak.row, 0);
    EXPECT_EQ(lineBreak.column, 2) << "a line break is the cell after its row's text";
}

TEST(AccessibleText, ChangesAreOneDeletionAndOneInsertionAtMost)
{
    struct Case {
        std::u32string before;
        std::u32string after;
        std::vector<TextChange> expected;
    };
    // A change covers what lies between the common beginning and the common end. For "abc\nxyz" to
    // "abQ\nxyR" the beginning is "ab" and the last characters differ, so all from offset 2 is
    // replaced, the equal "\nxy" included, with the deletion listed before the insertion. In "aa"
    // to "aaa" the beginning is matched first, which puts the new letter at 2 and not at 0.
    const Case cases[] = {
        {U"Hell", U"Hello", {{true, 4, U"o"}}},            // typed at the end
        {U"abd", U"abcd", {{true, 2, U"c"}}},              // typed mid-line
        {U"aa", U"aaa", {{true, 2, U"a"}}},                // a repeat goes at the end
        {U"Hello", U"Hell", {{false, 4, U"o"}}},           // backspace
        {U"same", U"same", {}},                            // nothing changed
        {U"menu\nline", U"", {{false, 0, U"menu\nline"}}}, // cleared
        {U"abc\nxyz", U"abQ\nxyR", {{false, 2, U"c\nxyz"}, {true, 2, U"Q\nxyR"}}},
        {U"", U"Welcome", {{true, 0, U"Welcome"}}},
    };
    for (const Case& c : cases) {
        AccessibleText before;
        before.text = c.before;
        AccessibleText after;
        after.text = c.after;
        const TextEvents events = textEvents(before, after);
        // An assertion that ends the test, since the loop below indexes changes by the expected
        // count. The message narrows the text character by character, which is enough for these
        // ASCII cases.
        ASSERT_EQ(events.changes.size(), c.expected.size())
            << std::string(c.after.begin(), c.after.end());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(events.changes[i].inserted, c.expected[i].inserted);
            EXPECT_EQ(events.changes[i].offset, c.expected[i].offset);
            EXPECT_EQ(events.changes[i].text, c.expected[i].text);
        }
        // Both texts keep the default caret, so a change of text alone must not be reported as a
        // caret move.
        EXPECT_FALSE(events.caretMoved);
    }
    AccessibleText before;
    AccessibleText after;
    // Here the texts are equal and only the caret differs.
    after.caret = 3;
    EXPECT_TRUE(textEvents(before, after).caretMoved);
}

TEST(AccessibleText, UnitsAtBeforeAndAfterAnOffset)
{
    // "one two\n\nthree": lines at 0, 8, 9.
    const AccessibleText text = textOf({U"one two", U"", U"three"});
    struct Case {
        TextBoundary boundary;
        int offset;
        std::u32string at;
        std::u32string before;
        std::u32string after;
    };
    // The Start boundaries put the separator at the end of a unit and the End boundaries put it at
    // the front of the next. At offset 5, LineStart gives 0 to 8 with the break, LineEnd gives 0
    // to 7 without it. WordEnd gives 3 to 7, so " two" carries the blank before it. An empty
    // string means there is no unit on that side.
    const Case cases[] = {
        {TextBoundary::Char, 4, U"t", U" ", U"w"},
        {TextBoundary::LineStart, 5, U"one two\n", U"", U"\n"},
        {TextBoundary::LineStart, 10, U"three", U"\n", U""},
        {TextBoundary::LineEnd, 5, U"one two", U"", U"\n"},
        {TextBoundary::WordStart, 1, U"one ", U"", U"two\n\n"},
        {TextBoundary::WordEnd, 5, U" two", U"one", U"\n\nthree"},
        {TextBoundary::SentenceStart, 5, U"one two\n", U"", U"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.boundary));
        EXPECT_EQ(spanText(text, spanAtOffset(text, c.offset, c.boundary)), c.at);
        EXPECT_EQ(spanText(text, spanBeforeOffset(text, c.offset, c.boundary)), c.before);
        EXPECT_EQ(spanText(text, spanAfterOffset(text, c.offset, c.boundary)), c.after);
    }

    const TextSpan end = spanAtOffset(text, 500, TextBoundary::Char);
    // The text is 14 characters long, so the result is the empty span at its end.
    EXPECT_EQ(end.start, 14) << "offsets past the end stand at the end";
    EXPECT_EQ(end.end, 14);
    EXPECT_EQ(spanText(text, spanOfGranularity(text, 2, TextGranularity::Word)), U"one ");
    EXPECT_EQ(spanText(text, spanOfGranularity(text, 11, TextGranularity::Paragraph)), U"three");
    EXPECT_EQ(spanText(text, {3, -1}), U" two\n\nthree") << "an end of -1 is the text's end";
    // A span whose end lies before its start yields no text and is not turned round.
    EXPECT_EQ(spanText(text, {6, 2}), U"");
}

TEST(AccessibleText, ColourRunsTakeBlanksWithThePrecedingCharacter)
{
    ScreenText screen = grid({U"  ok", U"bad line", U"ok"});
    // Row 2 red, its blank included.
    std::fill(screen.colours.begin() + 10, screen.colours.begin() + 20, red);
    const AccessibleText text = accessibleText(screen, 0);
    ASSERT_EQ(text.text, U"  ok\nbad line\nok");
    // Colours are set by cell but runs are counted in text offsets. Cell 10, the first red one,
    // becomes offset 5 once the first row has lost its 6 trailing blanks. "bad line" and its break
    // take 9 characters, so the red run ends at 14.
    const TextSpan first = colourRunAt(text, 0);
    EXPECT_EQ(first.start, 0);
    EXPECT_EQ(first.end, 5) << "the leading blanks and the line break belong to the white line";
    const TextSpan refusal = colourRunAt(text, 7);
    EXPECT_EQ(refusal.start, 5);
    EXPECT_EQ(refusal.end, 14);
    EXPECT_EQ(text.colours[7], red);
    EXPECT_EQ(colourAttribute(0xCC99FF), "204,153,255");
    EXPECT_EQ(colourAttribute(0xFF000000U | red), "255,0,0") << "the top byte is not a colour";
}

TEST(AccessibleText, Utf8OfEveryPlane)
{
    // The four characters take one, two, three and four bytes in turn.
    EXPECT_EQ(utf8Of(U"A\u00e9\u2302\U0001F600"), "A\xC3\xA9\xE2\x8C\x82\xF0\x9F\x98\x80");
    // Built from a number because a string literal cannot name a surrogate with an escape. It has
    // no UTF-8 form, so U+FFFD is written in its place.
    EXPECT_EQ(utf8Of(std::u32string(1, char32_t{0xD800})), "\xEF\xBF\xBD") << "a surrogate";
}

} // namespace
