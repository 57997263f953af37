// The program's own logic: byte-string helpers, centring, and the
// hidden-message layout on the window surface (fake backend).
#include "app/bytes.h"
#include "app/layout.h"
#include "app/program.h"
#include "console/console.h"
#include "console/console_probe.h"
#include "console/pixels.h"
#include "tests/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

namespace {

struct ByteCase {
    const char* name;
    std::string actual;
    std::string expected;
};

TEST(ByteStrings, HelpersGiveTheirDocumentedValues)
{
    const ByteCase cases[] = {
        {"charOf -1 is 0xFF", charOf(-1), "\xFF"},
        {"charOf 256 wraps to 0", charOf(256), std::string(1, '\0')},
        {"charOf 300 is a comma", charOf(300), ","},
        {"toUpper changes only a-z", toUpper("az{`@\x82\xA0 Zq"), "AZ{`@\x82\xA0 ZQ"},
        {"substring from 2", substring("hello", 2, 3), "ell"},
        {"substring cut at the end", substring("hello", 4, 10), "lo"},
        {"substring from 0 is empty", substring("hello", 0, 2), ""},
        {"substring past the end is empty", substring("hello", 6, 1), ""},
        {"substring of no bytes is empty", substring("hello", 1, 0), ""},
        {"substring keeps zero bytes", substring(std::string("a\0b", 3), 2, 2),
         std::string("\0b", 2)},
    };
    for (const ByteCase& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.name;
    }
}

TEST(ByteStrings, CodeAtIsUnsignedAndZeroOutsideTheText)
{
    EXPECT_EQ(codeAt("", 1), 0);
    EXPECT_EQ(codeAt("abc", 0), 0);
    EXPECT_EQ(codeAt("abc", 4), 0);
    EXPECT_EQ(codeAt("abc", 2), 'b');
    EXPECT_EQ(codeAt("\xFF", 1), 255);
    EXPECT_NE(std::string(), std::string(1, '\0')) << "an empty string equals no one-byte string";
}

TEST(PrintCentred, ColumnsOfTheProgramsTextsAndHalvesToEven)
{
    const std::pair<size_t, int> cases[] = {
        {31, 34}, {41, 30}, {59, 20}, {34, 33}, {22, 39}, // the program's headings
        {1, 50},  {3, 48},  {0, 50},  {99, 0},            // 49.5 -> 50, 48.5 -> 48, 0.5 -> 0
    };
    for (const auto& [length, column] : cases) {
        EXPECT_EQ(centredColumn(length), column) << "length " << length;
    }
}

// Every marker of a picture as (x, y), row by row.
std::vector<std::pair<int, int>> markersOf(const Image& image)
{
    std::vector<std::pair<int, int>> found;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (image.pixels[static_cast<size_t>(y * image.width + x)] == markerColour) {
                found.emplace_back(x, y);
            }
        }
    }
    return found;
}

// A 256 x 600 background picture with markers at the given places.
Image pictureWithMarkers(const std::vector<std::pair<int, int>>& markers)
{
    Image image = makeImage(messageImageWidth, messageImageHeight, imageBackgroundColour);
    for (const auto& [x, y] : markers) {
        image.pixels[static_cast<size_t>(y * messageImageWidth + x)] = markerColour;
    }
    return image;
}

struct EncodeCase {
    const char* what;
    std::string message;
    std::string password;
    std::vector<std::pair<int, int>> markers;
    std::string decoded; // with the same password
};

TEST(Layout, EncodesMarkersAndDecodesThemBack)
{
    std::string longMessage(600, 'x');
    std::vector<std::pair<int, int>> longMarkers;
    for (int y = 0; y < 600; ++y) {
        longMarkers.emplace_back('x' + (y % 2 == 0 ? 'a' : 'b') - 64, y);
    }
    const EncodeCase cases[] = {
        // Codes 35 and 37; the third character uses the first again.
        {"A|B under #%", "A|B", "#%", {{35 + 1, 0}, {37 + 60, 1}, {35 + 2, 2}}, "A,B"},
        {"extreme codes",
         std::string(" ") + charOf(159),
         std::string(" ") + charOf(157),
         {{0, 0}, {252, 1}},
         std::string(" ") + charOf(159)},
        {"empty message", "", "pw", {}, ""},
        {"only 600 characters", longMessage + "TAIL", "ab", longMarkers, longMessage},
        {"spaces and bars at the ends",
         " |a| ",
         "pq",
         {{32 + 'p' - 64, 0},
          {'|' + 'q' - 64, 1},
          {'a' + 'p' - 64, 2},
          {'|' + 'q' - 64, 3},
          {32 + 'p' - 64, 4}},
         " ,a, "},
    };
    for (const EncodeCase& c : cases) {
        const Image image = encodeMessage(c.message, c.password);
        ASSERT_EQ(image.width, messageImageWidth) << c.what;
        ASSERT_EQ(image.height, messageImageHeight) << c.what;
        EXPECT_EQ(markersOf(image), c.markers) << c.what;
        EXPECT_EQ(decodeMessage(image, c.password), c.decoded) << c.what;
        const size_t background = static_cast<size_t>(
            std::count(image.pixels.begin(), image.pixels.end(), imageBackgroundColour));
        EXPECT_EQ(background + c.markers.size(), image.pixels.size())
            << c.what << ": every other pixel is background";
    }
}

TEST(Layout, EveryAllowedCodeUnderEveryAllowedPasswordCodeReadsBack)
{
    std::string message;
    for (int code = 32; code <= 159; ++code) {
        message += charOf(code);
    }
    for (int p = 32; p <= 157; ++p) {
        if (p == ',') {
            continue;
        }
        const std::string password = charOf(p) + "~";
        std::string expected = message;
        std::replace(expected.begin(), expected.end(), '|', ',');
        ASSERT_EQ(decodeMessage(encodeMessage(message, password), password), expected)
            << "password code " << p;
    }
}

struct DecodeCase {
    const char* what;
    Image image;
    std::string password;
    std::string decoded;
};

TEST(Layout, DecodingReadsWhatThePixelsSay)
{
    Image twoInARow = pictureWithMarkers({{10, 0}, {100, 0}});
    Image skippedRow = pictureWithMarkers({{100, 0}, {101, 2}});
    Image topByte = pictureWithMarkers({{100, 0}});
    topByte.pixels[100] = 0xFFFFFFFF;
    std::string allWhite;
    for (int i = 0; i < 600; ++i) {
        allWhite += charOf(i % 2 == 0 ? 255 - 'a' + 64 : 255 - 'b' + 64);
    }
    Image small = makeImage(2, 3, markerColour);
    Image wide = makeImage(300, 1, 0);
    wide.pixels[299] = markerColour;
    wide.pixels[3] = markerColour;
    const DecodeCase cases[] = {
        // Column 100 under 'A' (65): 100 - 65 + 64 = 99, "c".
        {"the rightmost white pixel wins", twoInARow, "A", "c"},
        // Row 1 still advanced the key, so row 2 uses "A" again: 101 - 65 + 64.
        {"a row without marker adds nothing", skippedRow, "AB", "cd"},
        {"a marker needs a top byte of 0", topByte, "A", ""},
        {"an empty password subtracts nothing", pictureWithMarkers({{1, 0}}), "", "A"},
        {"a wrong password gives other bytes, even below 32", pictureWithMarkers({{0, 0}}), "z",
         charOf(0 - 'z' + 64)},
        {"all white: column 255 on every row", makeImage(256, 600, markerColour), "ab", allWhite},
        {"a fresh buffer's magenta holds nothing", makeImage(256, 600, noColour), "anything", ""},
        {"a smaller picture: pixels beyond it hold no marker", small, "a",
         std::string(3, charOf(1 - 97 + 64)[0])},
        {"columns past 255 are not scanned", wide, "a", charOf(3 - 'a' + 64)},
    };
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(decodeMessage(c.image, c.password), c.decoded) << c.what;
    }
}

TEST(Layout, AWrongPasswordGivesOtherBytesOfTheSameLength)
{
    const Image image = encodeMessage("Secret words", "kitten");
    EXPECT_EQ(decodeMessage(image, "kitten"), "Secret words");
    const std::string wrong = decodeMessage(image, "puppy!");
    EXPECT_EQ(wrong.size(), 12U);
    EXPECT_NE(wrong, "Secret words");
}

// A 256 x 600 bitmap whose every pixel has the given bytes, 24 or 32 bits.
std::vector<uint8_t> uniformBitmap(int bitsPerPixel, std::vector<uint8_t> pixel)
{
    const uint32_t width = 256;
    const uint32_t height = 600;
    const uint32_t rowBytes = width * static_cast<uint32_t>(bitsPerPixel / 8);
    const uint32_t imageBytes = rowBytes * height;
    std::vector<uint8_t> bytes(54, 0);
    auto put32 = [&](size_t offset, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            bytes[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
        }
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(2, 54 + imageBytes);
    put32(10, 54);
    put32(14, 40);
    put32(18, width);
    put32(22, height);
    bytes[26] = 1;
    bytes[28] = static_cast<uint8_t>(bitsPerPixel);
    put32(34, imageBytes);
    for (uint32_t i = 0; i < width * height; ++i) {
        bytes.insert(bytes.end(), pixel.begin(), pixel.end());
    }
    return bytes;
}

TEST(Layout, AllWhiteBitmapsDecodeFromColumn255OnlyWithTopByteZero)
{
    std::string expected;
    for (int i = 0; i < 600; ++i) {
        expected += charOf(i % 2 == 0 ? 222 : 221); // 255 - 97 + 64, 255 - 98 + 64
    }
    const DecodedImage white24 = decodeImage(uniformBitmap(24, {0xFF, 0xFF, 0xFF}), {});
    ASSERT_EQ(white24.result, DecodeResult::Decoded);
    EXPECT_EQ(decodeMessage(white24.image, "ab"), expected);
    const DecodedImage white32 = decodeImage(uniformBitmap(32, {0xFF, 0xFF, 0xFF, 0xFF}), {});
    ASSERT_EQ(white32.result, DecodeResult::Decoded);
    EXPECT_EQ(decodeMessage(white32.image, "ab"), "");
}

} // namespace

namespace {

// The flows in-process on the fake backend, keys queued beforehand the way
// the window thread queues them.
class Flows : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_FALSE(folder.path.empty());
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder.path);
        ASSERT_TRUE(startProgram(state));
    }
    void TearDown() override
    {
        closeWindow();
        std::filesystem::current_path(previous);
    }

    static void type(const std::string& keys) { typeKeys(keys); }

    static std::string contentsOf(const char* name)
    {
        std::ifstream in(name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    TempFolder folder{"velmarrow-flows"};
    std::filesystem::path previous;
    ProgramState state;
};

TEST_F(Flows, KeysTypedAheadOutliveAMakeAndTheReadAppendsTheMessage)
{
    type("Hi| you\rpw\r2");
    makeHiddenMessage(state);
    EXPECT_EQ(pollKey(), "2") << "the key typed after the make waits for the menu";
    EXPECT_EQ(std::filesystem::file_size("WhiteSample.bmp"), 460854U);

    type("pw\ry");
    readHiddenMessage(state);
    EXPECT_EQ(contentsOf("Messages.txt"), "Hi, you\r\n");

    type("pw\rY");
    readHiddenMessage(state);
    EXPECT_EQ(contentsOf("Messages.txt"), "Hi, you\r\nHi, you\r\n")
        << "a second yes appends a second line";
}

TEST_F(Flows, WithoutToHideTheConvertReadsOnInTheLastTypedLine)
{
    // The read flow's password line "ab,cd" leaves "cd" unread; choice 3
    // without ToHide.txt then takes it as its message.
    type("ab,cd\rn");
    readHiddenMessage(state);
    type("pw\r");
    state.convertPending = 1;
    makeHiddenMessage(state);
    EXPECT_EQ(state.convertPending, 0);
    type("pw\ry");
    readHiddenMessage(state);
    EXPECT_EQ(contentsOf("Messages.txt"), "cd\r\n");
}

} // namespace
