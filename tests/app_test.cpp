// The program's own logic: byte-string helpers, centring, and the
// hidden-message layout on the window surface (fake backend).
#include "bytes.h"
#include "console.h"
#include "pixels.h"
#include "layout.h"
#include "program.h"
#include "screen.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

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

class Layout : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(openWindow(800, 600, 24), 0);
        setTextSize(100, 37);
    }
    void TearDown() override { closeWindow(); }

    // Every marker as (x, y), row by row.
    static std::vector<std::pair<int, int>> markers()
    {
        std::vector<std::pair<int, int>> found;
        for (int y = 0; y < messageImageHeight; ++y) {
            for (int x = 0; x < messageImageWidth; ++x) {
                if (readPixel(static_cast<float>(x), static_cast<float>(y)) == markerColour) {
                    found.emplace_back(x, y);
                }
            }
        }
        return found;
    }

    CodeTable codeTable{};
};

TEST_F(Layout, TheThirdCharacterUsesTheFirstPasswordCharacterAgain)
{
    const std::string password = "#%"; // codes 35 and 37
    encodeMessage("A|B", password, codeTable);
    const std::vector<std::pair<int, int>> expected = {{35 + 1, 0}, {37 + 60, 1}, {35 + 2, 2}};
    EXPECT_EQ(markers(), expected);
    EXPECT_EQ(codeTable[1], 36);
    EXPECT_EQ(codeTable[2], 97);
    EXPECT_EQ(codeTable[3], 37);
    EXPECT_EQ(decodeMessage(password), "A,B");
}

TEST_F(Layout, ExtremeCodesLandInColumnsZeroAnd252)
{
    encodeMessage(std::string(" ") + charOf(159), std::string(" ") + charOf(157), codeTable);
    // Row 1 uses the second password character (157) for code 159: 159 + 157 - 64.
    const std::vector<std::pair<int, int>> expected = {{0, 0}, {252, 1}};
    EXPECT_EQ(markers(), expected);
}

TEST_F(Layout, AnEmptyMessageLeavesOnlyBackgroundAndReadsBackEmpty)
{
    encodeMessage("", "pw", codeTable);
    EXPECT_TRUE(markers().empty());
    EXPECT_EQ(readPixel(0, 0), imageBackgroundColour);
    EXPECT_EQ(readPixel(255, 599), imageBackgroundColour);
    EXPECT_EQ(readPixel(256, 0), 0U) << "nothing right of the image area";
    EXPECT_EQ(decodeMessage("pw"), "");
    EXPECT_EQ(decodeMessage(""), "");
}

TEST_F(Layout, AWrongPasswordGivesOtherBytesOfTheSameLength)
{
    encodeMessage("Secret words", "kitten", codeTable);
    EXPECT_EQ(decodeMessage("kitten"), "Secret words");
    const std::string wrong = decodeMessage("puppy!");
    EXPECT_EQ(wrong.size(), 12U);
    EXPECT_NE(wrong, "Secret words");
}

TEST_F(Layout, OnlyTheFirst600CharactersAreEncoded)
{
    std::string message(600, 'x');
    message += "TAIL";
    encodeMessage(message, "ab", codeTable);
    EXPECT_EQ(markers().size(), 600U);
    EXPECT_EQ(decodeMessage("ab"), std::string(600, 'x'));
}

TEST_F(Layout, TheRightmostWhitePixelOfARowWins)
{
    fillBox(0, 0, 255, 599, imageBackgroundColour);
    setPixel(10, 0, markerColour);
    setPixel(100, 0, markerColour);
    // Column 100 under password code 'A' (65): 100 - 65 + 64 = 99, "c".
    EXPECT_EQ(decodeMessage("A"), "c");
}

TEST_F(Layout, ARowWithoutMarkerKeepsTheRecordedColumnButAddsNothing)
{
    fillBox(0, 0, 255, 599, imageBackgroundColour);
    setPixel(100, 0, markerColour);
    setPixel(101, 2, markerColour);
    // The empty row 1 still advanced the key, so row 2 uses "A" again:
    // 101 - 65 + 64 = 100, "d" (with "B" it would have been "c").
    EXPECT_EQ(decodeMessage("AB"), "cd");
}

TEST_F(Layout, AFreshMessageImageDecodesToNothing)
{
    auto image = createImage(messageImageWidth, messageImageHeight, noColour);
    ASSERT_TRUE(image);
    ASSERT_EQ(placeImage(0, 0, *image), 0);
    EXPECT_EQ(decodeMessage("anything"), "");
}

// A 256 x 600 bitmap whose every pixel has the given bytes, 24 or 32 bits.
std::filesystem::path writeUniformBitmap(const std::filesystem::path& path, int bitsPerPixel,
                                         std::vector<uint8_t> pixel)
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
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST_F(Layout, AllWhitePicturesDecodeFromColumn255OnlyWithTopByteZero)
{
    const TempFolder folder("velmarrow-layout");
    const std::filesystem::path directory = folder.path;
    ASSERT_FALSE(directory.empty());
    auto image = createImage(messageImageWidth, messageImageHeight, noColour);
    ASSERT_TRUE(image);

    ASSERT_EQ(
        loadBitmap(writeUniformBitmap(directory / "white24.bmp", 24, {0xFF, 0xFF, 0xFF}).string(),
                   *image),
        0);
    ASSERT_EQ(placeImage(0, 0, *image), 0);
    // Column 255 under 'a' (97) and 'b' (98): 255 - 97 + 64 = 222, 255 - 98 + 64 = 221.
    std::string expected;
    for (int i = 0; i < 600; ++i) {
        expected += charOf(i % 2 == 0 ? 222 : 221);
    }
    EXPECT_EQ(decodeMessage("ab"), expected);

    ASSERT_EQ(
        loadBitmap(
            writeUniformBitmap(directory / "white32.bmp", 32, {0xFF, 0xFF, 0xFF, 0xFF}).string(),
            *image),
        0);
    ASSERT_EQ(placeImage(0, 0, *image), 0);
    EXPECT_EQ(decodeMessage("ab"), "");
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

    static void type(const std::string& keys)
    {
        std::lock_guard lock(screen().lock);
        for (char key : keys) {
            postKey(static_cast<unsigned char>(key), 1);
        }
    }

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
