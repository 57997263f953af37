// The window's text for screen readers, as plain functions over values.
#include "platform/accessible_text.h"
#include "text/utf8.h"

#include <algorithm>
#include <cstdio>

namespace {

// Turns a grid of screen cells into one string with a colour per character, and answers questions
// about it in character offsets. accessibleText builds the value: it trims and joins the rows,
// notes where each begins, evens out the colours of blanks and places the caret; the functions
// after it read the result. rowStarts ties cells to offsets, so offsetOfCell and cellOfOffset rely
// on its rising order. The unit spans build on spanAtOffset, which clamps its offset first, so a
// reader may ask with a number outside the text.
constexpr char32_t blank = U' ';
constexpr char32_t lineBreak = U'\n';
constexpr char32_t noBreakSpace = 0x00A0;
// The colour a text of blanks alone is given.
constexpr uint32_t plainColour = 0xFFFFFF;

bool isBlank(char32_t c)
{
    return c == blank || c == lineBreak || c == noBreakSpace;
}

int length(const AccessibleText& text)
{
    return static_cast<int>(text.text.size());
}

// The text's length is allowed, as the caret's place after the last character, so code that
// indexes with the result must rule it out first.
int clampOffset(const AccessibleText& text, int offset)
{
    return std::clamp(offset, 0, length(text));
}

// Blanks and line breaks carry the colour of the character before them, so
// that a line of one colour is one run with its spaces; blanks before the
// first character take that character's colour.
void fillBlankColours(AccessibleText& text)
{
    const size_t count = text.text.size();
    size_t first = 0;
    while (first < count && isBlank(text.text[first])) {
        ++first;
    }
    // In a text of blanks alone first equals count and there is no character to take a colour
    // from.
    const uint32_t leading = first < count ? text.colours[first] : plainColour;
    uint32_t current = leading;
    // For " a b" with a red and b blue, first is 1: the leading blank turns red, the one between
    // takes red from a, and b stays blue.
    for (size_t i = 0; i < count; ++i) {
        if (!isBlank(text.text[i])) {
            current = text.colours[i];
        } else {
            text.colours[i] = i < first ? leading : current;
        }
    }
}

// The boundaries of a kind: offsets where a unit begins.
bool isWordStart(const AccessibleText& text, int i)
{
    return i < length(text) && !isBlank(text.text[static_cast<size_t>(i)]) &&
           (i == 0 || isBlank(text.text[static_cast<size_t>(i - 1)]));
}

// The offset just past a word's last character: 2 and 5 in "ab cd", the second being the text's
// length.
bool isWordEnd(const AccessibleText& text, int i)
{
    return i > 0 && !isBlank(text.text[static_cast<size_t>(i - 1)]) &&
           (i == length(text) || isBlank(text.text[static_cast<size_t>(i)]));
}

// Offset 0 is not reported, but spanAtOffset ends its walk back there anyway.
bool isLineStart(const AccessibleText& text, int i)
{
    return i > 0 && text.text[static_cast<size_t>(i - 1)] == lineBreak;
}

// A line ends at its '\n', which begins the span up to the next one.
bool isLineEnd(const AccessibleText& text, int i)
{
    return i < length(text) && text.text[static_cast<size_t>(i)] == lineBreak;
}

// i must lie between 0 and the text's length; the tests guard these two ends, not offsets beyond
// them.
bool isBoundary(const AccessibleText& text, int i, TextBoundary boundary)
{
    switch (boundary) {
    case TextBoundary::Char:
        return true;
    case TextBoundary::WordStart:
        return isWordStart(text, i);
    case TextBoundary::WordEnd:
        return isWordEnd(text, i);
    case TextBoundary::SentenceStart:
    case TextBoundary::LineStart:
        return isLineStart(text, i);
    case TextBoundary::SentenceEnd:
    case TextBoundary::LineEnd:
        return isLineEnd(text, i);
    }
    return false;
}

} // namespace

AccessibleText accessibleText(const ScreenText& screen, int previousCaret)
{
    AccessibleText out;
    out.background = screen.background;
    // A negative size becomes 0 before the conversion, which would otherwise make it a huge count.
    const size_t columns = static_cast<size_t>(std::max(screen.columns, 0));
    const size_t rows = static_cast<size_t>(std::max(screen.rows, 0));
    // A grid with fewer cells or colours than its size promises gives an empty text without rows,
    // so the loop never reads past either.
    const bool whole =
        screen.cells.size() >= rows * columns && screen.colours.size() >= rows * columns;
    out.text.reserve(rows * (columns + 1));
    out.colours.reserve(rows * (columns + 1));
    for (size_t row = 0; whole && row < rows; ++row) {
        if (row > 0) {
            out.text.push_back(lineBreak);
            // Keeps colours as long as text; fillBlankColours replaces the 0 later.
            out.colours.push_back(0);
        }
        out.rowStarts.push_back(static_cast<int>(out.text.size()));
        const size_t start = row * columns;
        size_t end = start + columns;
        // A no-break space is not trimmed, although isBlank counts it as a blank. A row of spaces
        // becomes empty but keeps its entry in rowStarts.
        while (end > start && screen.cells[end - 1] == blank) {
            --end;
        }
        for (size_t i = start; i < end; ++i) {
            out.text.push_back(screen.cells[i]);
            out.colours.push_back(screen.colours[i] & 0xFFFFFFU);
        }
    }
    fillBlankColours(out);
    // Placed once the rows are complete, since offsetOfCell needs the next row's start. The
    // previous caret is clamped because the text may have become shorter.
    if (screen.caretRow >= 0 && screen.caretColumn >= 0 && !out.rowStarts.empty()) {
        out.caret = offsetOfCell(out, screen.caretRow, screen.caretColumn);
    } else {
        out.caret = clampOffset(out, previousCaret);
    }
    return out;
}

int offsetOfCell(const AccessibleText& text, int row, int column)
{
    if (text.rowStarts.empty()) {
        return 0;
    }
    const int last = static_cast<int>(text.rowStarts.size()) - 1;
    row = std::clamp(row, 0, last);
    const int start = text.rowStarts[static_cast<size_t>(row)];
    // The next row's start less one is this row's '\n'. In "ab\ncd" the starts are 0 and 3, so row
    // 0, column 9 gives offset 2.
    const int end = row < last ? text.rowStarts[static_cast<size_t>(row) + 1] - 1 : length(text);
    return start + std::clamp(column, 0, end - start);
}

TextCell cellOfOffset(const AccessibleText& text, int offset)
{
    offset = clampOffset(text, offset);
    // Finds the first row that begins after offset; the row before it holds the character. In
    // "ab\ncd" offset 2 is row 0, column 2, and offset 3 is row 1, column 0.
    const auto after = std::upper_bound(text.rowStarts.begin(), text.rowStarts.end(), offset);
    if (after == text.rowStarts.begin()) {
        return {0, offset};
    }
    const int row = static_cast<int>(after - text.rowStarts.begin()) - 1;
    return {row, offset - text.rowStarts[static_cast<size_t>(row)]};
}

TextEvents textEvents(const AccessibleText& before, const AccessibleText& after)
{
    TextEvents events;
    const std::u32string& a = before.text;
    const std::u32string& b = after.text;
    const size_t shorter = std::min(a.size(), b.size());
    size_t prefix = 0;
    while (prefix < shorter && a[prefix] == b[prefix]) {
        ++prefix;
    }
    size_t suffix = 0;
    // The suffix must not overlap the prefix, or a character would count twice: from "aa" to "aaa"
    // the prefix is 2, the suffix 0, and one 'a' is inserted at 2.
    while (suffix < shorter - prefix && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
        ++suffix;
    }
    // The deletion comes first, so that the insertion's offset fits the text with the old span
    // gone: "cat" to "cut" deletes 'a' at 1, then inserts 'u' at 1.
    if (a.size() > prefix + suffix) {
        events.changes.push_back(
            {false, static_cast<int>(prefix), a.substr(prefix, a.size() - prefix - suffix)});
    }
    if (b.size() > prefix + suffix) {
        events.changes.push_back(
            {true, static_cast<int>(prefix), b.substr(prefix, b.size() - prefix - suffix)});
    }
    events.caretMoved = before.caret != after.caret;
    return events;
}

TextSpan spanAtOffset(const AccessibleText& text, int offset, TextBoundary boundary)
{
    const int end = length(text);
    offset = clampOffset(text, offset);
    if (boundary == TextBoundary::Char) {
        return {offset, std::min(offset + 1, end)};
    }
    // In "ab cd" offset 1 gives 0 to 3 by WordStart, the blank included, and 0 to 2 by WordEnd.
    int start = offset;
    while (start > 0 && !isBoundary(text, start, boundary)) {
        --start;
    }
    int next = offset + 1;
    while (next < end && !isBoundary(text, next, boundary)) {
        ++next;
    }
    return {start, std::min(next, end)};
}

TextSpan spanBeforeOffset(const AccessibleText& text, int offset, TextBoundary boundary)
{
    const TextSpan at = spanAtOffset(text, offset, boundary);
    if (at.start == 0) {
        return {0, 0};
    }
    // Units adjoin, so the character just before this unit lies in the previous one.
    return spanAtOffset(text, at.start - 1, boundary);
}

TextSpan spanAfterOffset(const AccessibleText& text, int offset, TextBoundary boundary)
{
    const TextSpan at = spanAtOffset(text, offset, boundary);
    if (at.end >= length(text)) {
        return {length(text), length(text)};
    }
    return spanAtOffset(text, at.end, boundary);
}

TextSpan spanOfGranularity(const AccessibleText& text, int offset, TextGranularity granularity)
{
    switch (granularity) {
    case TextGranularity::Char:
        return spanAtOffset(text, offset, TextBoundary::Char);
    case TextGranularity::Word:
        return spanAtOffset(text, offset, TextBoundary::WordStart);
    case TextGranularity::Sentence:
    case TextGranularity::Line:
    case TextGranularity::Paragraph:
        return spanAtOffset(text, offset, TextBoundary::LineStart);
    }
    return {clampOffset(text, offset), clampOffset(text, offset)};
}

std::u32string textOfSpan(const AccessibleText& text, TextSpan span)
{
    // Any negative end means the text's end, not just -1.
    const int end = span.end < 0 ? length(text) : clampOffset(text, span.end);
    const int start = clampOffset(text, span.start);
    if (start >= end) {
        return {};
    }
    return text.text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

TextSpan colourRunAt(const AccessibleText& text, int offset)
{
    const int end = length(text);
    if (end == 0) {
        return {0, 0};
    }
    // An offset at the text's end takes the last character's run, so a caret there still has a
    // colour.
    offset = std::clamp(offset, 0, end - 1);
    const uint32_t colour = text.colours[static_cast<size_t>(offset)];
    int start = offset;
    while (start > 0 && text.colours[static_cast<size_t>(start - 1)] == colour) {
        --start;
    }
    int next = offset + 1;
    while (next < end && text.colours[static_cast<size_t>(next)] == colour) {
        ++next;
    }
    return {start, next};
}

std::string colourAttribute(uint32_t colour)
{
    // The longest result, "255,255,255", takes 12 bytes with its terminator; 0xFF8000 gives
    // "255,128,0".
    char text[16] = {};
    std::snprintf(text, sizeof text, "%u,%u,%u", (colour >> 16) & 0xFFU, (colour >> 8) & 0xFFU,
                  colour & 0xFFU);
    return text;
}

std::string utf8Of(const std::u32string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char32_t c : text) {
        appendUtf8(out, c);
    }
    return out;
}
