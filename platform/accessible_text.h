// The window's text as a screen reader reads it: the console's rows made into
// one text with a caret and colour runs, the changes between two of them as
// events, and the units (characters, words, lines) that a reader asks for.
// Plain functions over values: the bus and the page build on them, and the
// unit tests run them without either.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the console hands over: its grid, cell by cell, each cell's character
// already in Unicode and the colour it was drawn in.
struct ScreenText {
    int columns = 0;
    int rows = 0;
    std::u32string cells;          // rows * columns, row by row
    std::vector<uint32_t> colours; // 0xRRGGBB of each cell's character
    uint32_t background = 0;
    // The cell where the line editor waits for a key (0-based); -1 while it
    // does not wait, and the caret then stays where it was.
    int caretRow = -1;
    int caretColumn = -1;
};

// The text published: each row without its trailing blanks, rows joined by
// '\n'; offsets count characters.
struct AccessibleText {
    std::u32string text;
    std::vector<uint32_t> colours; // one per character; a blank or '\n' takes the colour before it
    std::vector<int> rowStarts;    // the offset of each row's first character
    int caret = 0;
    uint32_t background = 0;
};

AccessibleText accessibleText(const ScreenText& screen, int previousCaret);

// The caret offset of a cell: at its character, or at the end of its row
// when the cell lies past the row's last character.
int offsetOfCell(const AccessibleText& text, int row, int column);
// The 0-based row and column of the character at offset (a '\n' is the cell
// after its row's last character).
struct TextCell {
    int row = 0;
    int column = 0;
};
TextCell cellOfOffset(const AccessibleText& text, int offset);

// The changes from one text to the next, as a reader hears them: at most one
// deletion and one insertion (the span between the common start and end of
// the two texts), then the caret when it moved.
struct TextChange {
    bool inserted = false; // else deleted
    int offset = 0;
    std::u32string text;
};
struct TextEvents {
    std::vector<TextChange> changes;
    bool caretMoved = false;
};
TextEvents textEvents(const AccessibleText& before, const AccessibleText& after);

// A span of the text, start included, end excluded.
struct TextSpan {
    int start = 0;
    int end = 0;
};

// The text boundaries a reader steps by (the numbers are the bus's).
enum class TextBoundary : uint32_t {
    Char = 0,
    WordStart = 1,
    WordEnd = 2,
    SentenceStart = 3,
    SentenceEnd = 4,
    LineStart = 5,
    LineEnd = 6,
};
enum class TextGranularity : uint32_t {
    Char = 0,
    Word = 1,
    Sentence = 2,
    Line = 3,
    Paragraph = 4,
};

// The unit at, before or after offset; an empty span at the text's end when
// there is none. A sentence is a row here, as a paragraph is.
TextSpan spanAtOffset(const AccessibleText& text, int offset, TextBoundary boundary);
TextSpan spanBeforeOffset(const AccessibleText& text, int offset, TextBoundary boundary);
TextSpan spanAfterOffset(const AccessibleText& text, int offset, TextBoundary boundary);
TextSpan spanOfGranularity(const AccessibleText& text, int offset, TextGranularity granularity);

// The characters of span (clamped to the text; an end of -1 is the text's end).
std::u32string textOfSpan(const AccessibleText& text, TextSpan span);

// The run of one colour around offset, and that colour.
TextSpan colourRunAt(const AccessibleText& text, int offset);
// "r,g,b" in decimal, as text attributes give colours.
std::string colourAttribute(uint32_t colour);

// UTF-8 of a text, for the bus and the page.
std::string utf8Of(const std::u32string& text);
