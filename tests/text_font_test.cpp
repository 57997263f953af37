// The built-in console font: the shapes that the program's screens depend on.
#include "text/font_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The glyph as 16 strings of 8 pixels, X set and . unset, pixel column 0 first.
std::vector<std::string> glyphPicture(int code)
{
    std::vector<std::string> picture;
    for (int j = 0; j < glyphHeight; ++j) {
        const uint8_t bits = consoleFont.glyphRow(static_cast<uint8_t>(code), j);
        std::string row;
        for (int i = 0; i < glyphWidth; ++i) {
            row += ((bits >> i) & 1U) != 0 ? 'X' : '.';
        }
        picture.push_back(row);
    }
    return picture;
}

struct GlyphCase {
    int code;
    std::vector<std::string> picture;
};

TEST(ConsoleFont, TellingGlyphsHaveTheirShapes)
{
    const GlyphCase cases[] = {
        {65, // A
         {"........", "........", "...X....", "..XXX...", ".XX.XX..", "XX...XX.", "XX...XX.",
          "XXXXXXX.", "XX...XX.", "XX...XX.", "XX...XX.", "XX...XX.", "........", "........",
          "........", "........"}},
        {27, // left arrow
         {"........", "........", "........", "........", "........", "..XX....", ".XX.....",
          "XXXXXXX.", ".XX.....", "..XX....", "........", "........", "........", "........",
          "........", "........"}},
        {124, // vertical line, broken at pixel row 6
         {"........", "........", "...XX...", "...XX...", "...XX...", "...XX...", "........",
          "...XX...", "...XX...", "...XX...", "...XX...", "...XX...", "........", "........",
          "........", "........"}},
        {219, // full block
         std::vector<std::string>(16, "XXXXXXXX")},
        {127, // house
         {"........", "........", "........", "........", "...X....", "..XXX...", ".XX.XX..",
          "XX...XX.", "XX...XX.", "XX...XX.", "XXXXXXX.", "........", "........", "........",
          "........", "........"}},
    };
    for (const GlyphCase& c : cases) {
        EXPECT_EQ(glyphPicture(c.code), c.picture) << "glyph " << c.code;
    }
}

TEST(ConsoleFont, StoresBitZeroAsTheLeftmostPixel)
{
    const uint8_t expected[glyphHeight] = {0x00, 0x00, 0x08, 0x1C, 0x36, 0x63, 0x63, 0x7F,
                                           0x63, 0x63, 0x63, 0x63, 0x00, 0x00, 0x00, 0x00};
    for (int j = 0; j < glyphHeight; ++j) {
        EXPECT_EQ(consoleFont.rows[65 * glyphHeight + j], expected[j]) << "pixel row " << j;
    }
}

TEST(ConsoleFont, BlankAndRepeatedGlyphs)
{
    const std::vector<std::string> blank(16, "........");
    for (int code : {0, 9, 10, 11, 12, 13, 32, 255}) {
        EXPECT_EQ(glyphPicture(code), blank) << "glyph " << code;
    }
    for (int code = 28; code <= 31; ++code) {
        EXPECT_EQ(glyphPicture(code), glyphPicture(27)) << "glyph " << code;
    }
    // Every other code has a visible glyph: the console never shows a byte as
    // an empty cell unless it is one of the blanks above.
    for (int code = 1; code < 255; ++code) {
        if (code == 32 || (code >= 9 && code <= 13)) {
            continue;
        }
        EXPECT_NE(glyphPicture(code), blank) << "glyph " << code;
    }
}

// Which cell edges a box-drawing glyph's lines reach, so that neighbouring
// cells join: left and right on pixel row 7, top and bottom on pixel columns
// 3 and 4.
struct Edges {
    bool left = false;
    bool right = false;
    bool top = false;
    bool bottom = false;

    bool operator==(const Edges&) const = default;
};

Edges singleLineEdges(int code)
{
    const auto row = [code](int j) { return consoleFont.glyphRow(static_cast<uint8_t>(code), j); };
    constexpr uint8_t middleColumns = 0x18; // pixel columns 3 and 4
    return {(row(7) & 0x01) != 0, (row(7) & 0x80) != 0, (row(0) & middleColumns) == middleColumns,
            (row(15) & middleColumns) == middleColumns};
}

void PrintTo(const Edges& e, std::ostream* out)
{
    *out << (e.left ? "L" : "-") << (e.right ? "R" : "-") << (e.top ? "T" : "-")
         << (e.bottom ? "B" : "-");
}

TEST(ConsoleFont, BoxDrawingLinesReachTheCellEdges)
{
    struct JoinCase {
        int code;
        Edges edges;
    };
    const JoinCase cases[] = {
        {196, {true, true, false, false}}, // horizontal
        {179, {false, false, true, true}}, // vertical
        {197, {true, true, true, true}},   // cross
        {218, {false, true, false, true}}, // corners
        {191, {true, false, false, true}}, {192, {false, true, true, false}},
        {217, {true, false, true, false}}, {195, {false, true, true, true}}, // tees
        {180, {true, false, true, true}},  {194, {true, true, false, true}},
        {193, {true, true, true, false}},
    };
    for (const JoinCase& c : cases) {
        EXPECT_EQ(singleLineEdges(c.code), c.edges) << "glyph " << c.code;
    }
    // Every box-drawing glyph, double lines included, runs to at least two
    // of the cell's edges.
    for (int code = 179; code <= 218; ++code) {
        const auto row = [code](int j) {
            return consoleFont.glyphRow(static_cast<uint8_t>(code), j);
        };
        bool left = false;
        bool right = false;
        for (int j = 0; j < glyphHeight; ++j) {
            left = left || (row(j) & 0x01) != 0;
            right = right || (row(j) & 0x80) != 0;
        }
        const int edges = int{left} + int{right} + int{row(0) != 0} + int{row(15) != 0};
        EXPECT_GE(edges, 2) << "glyph " << code;
    }
}

} // namespace
