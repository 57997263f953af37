// The hiding library: the layout from tables, the rules' refusals, the read
// screen against the console that it stands for, and the pipeline's files.
#include "console/console.h"
#include "console/line_editor.h"
#include "console/pixels.h"
#include "hiding/layout.h"
#include "hiding/pipeline.h"
#include "hiding/read_screen.h"
#include "hiding/rules.h"
#include "imaging/codecs.h"
#include "imaging/png_codec.h"
#include "tests/random_bitmap.h"
#include "tests/temp_folder.h"
#include "text/bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

// How gtest shows a refusal; beside Refusal, where it finds it.
static std::ostream& operator<<(std::ostream& out, const std::optional<Refusal>& r)
{
    // An empty optional stands for a value that passed, so it prints as a word and is not
    // dereferenced.
    if (!r) {
        return out << "none";
    }
    // The casts make the reason and the character code print as numbers; a tab, for one, shows as
    // 9 and not as white space in the failure text.
    return out << "reason " << static_cast<int>(r->reason) << ", position " << r->position
               << ", code " << static_cast<int>(r->code) << ", length " << r->length << ", limit "
               << r->limit;
}

namespace {

// Every marker of a picture as (x, y), row by row.
std::vector<std::pair<int, int>> markersOf(const Image& image)
{
    // Collects all markers of a row, not just the rightmost one that decoding uses, so an encoder
    // that left two in a row would be caught. The order is by y, then x, and the expected lists
    // must follow it.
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
    // The index is y * 256 + x with no range test, so callers keep x within 0 to 255 and y within
    // 0 to 599. A place named twice does no harm.
    Image image = makeImage(messageImageWidth, messageImageHeight, imageBackgroundColour);
    for (const auto& [x, y] : markers) {
        image.pixels[static_cast<size_t>(y * messageImageWidth + x)] = markerColour;
    }
    return image;
}

// The markers are listed in the order that markersOf gives. The decoded text is stated apart from
// the message because a bar comes back as a comma and anything past 600 characters is dropped.
struct EncodeCase {
    const char* what;
    std::string message;
    std::string password;
    std::vector<std::pair<int, int>> markers;
    std::string decoded; // with the same password
};

TEST(Layout, EncodesMarkersAndDecodesThemBack)
{
    // With 'x' (120) under "ab", even rows get column 120 + 97 - 64 = 153 and odd rows 120 + 98 -
    // 64 = 154. The "TAIL" added in the case below must leave no marker, as the picture has 600
    // rows.
    std::string longMessage(600, 'x');
    std::vector<std::pair<int, int>> longMarkers;
    for (int y = 0; y < 600; ++y) {
        longMarkers.emplace_back('x' + (y % 2 == 0 ? 'a' : 'b') - 64, y);
    }
    // A character's column is its code plus the password code for its row, minus 64. 'A' (65)
    // under '#' (35) lands at 36, written here as 35 + 1. The extreme codes reach 32 + 32 - 64 = 0
    // and 159 + 157 - 64 = 252, so allowed characters stay within the 256 columns.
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
        // Markers and background together must make up all 153,600 pixels. This catches a stray
        // pixel of a third colour, which markersOf would not see.
        EXPECT_EQ(background + c.markers.size(), image.pixels.size())
            << c.what << ": every other pixel is background";
    }
}

TEST(Layout, EveryAllowedCodeUnderEveryAllowedPasswordCodeReadsBack)
{
    std::string message;
    // These 128 codes are the ones refuseMessage lets through. One character takes one row, so the
    // whole message fits well within the 600 rows.
    for (int code = 32; code <= 159; ++code) {
        message += charOf(code);
    }
    for (int p = 32; p <= 157; ++p) {
        // A comma is refused in a new password, so it is not among the allowed codes tried here.
        if (p == ',') {
            continue;
        }
        const std::string password = charOf(p) + "~";
        std::string expected = message;
        // The bar at code 124 reads back as a comma, and the message's own comma at code 44 stays
        // one, so the expected text holds two commas.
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

// These pictures are built by hand, as encodeMessage puts at most one marker in a row and could
// not produce most of them. Decoding goes the other way: column minus password code plus 64.
TEST(Layout, DecodingReadsWhatThePixelsSay)
{
    Image twoInARow = pictureWithMarkers({{10, 0}, {100, 0}});
    Image skippedRow = pictureWithMarkers({{100, 0}, {101, 2}});
    Image topByte = pictureWithMarkers({{100, 0}});
    // Pixel 100 is the marker just placed at (100, 0). It stays white but gains a top byte of
    // 0xFF, and so no longer counts as a marker.
    topByte.pixels[100] = 0xFFFFFFFF;
    std::string allWhite;
    for (int i = 0; i < 600; ++i) {
        // Column 255 gives 255 - 97 + 64 = 222 under 'a' on even rows and 221 under 'b' on odd
        // ones.
        allWhite += charOf(i % 2 == 0 ? 255 - 'a' + 64 : 255 - 'b' + 64);
    }
    // Three rows full of markers give three characters, not six: the rightmost column, 1, wins in
    // each. 1 - 97 + 64 is -32, which as a byte is 224.
    Image small = makeImage(2, 3, markerColour);
    // If the scan went past column 255, the marker at 299 would win over the one at 3. The
    // expected byte comes from column 3: 3 - 97 + 64 = -30, or 226 as a byte.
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
    // Decoding has no way to tell that a password is wrong: twelve rows hold a marker, so twelve
    // bytes come out. 'S' (83) under 'k' (107) lies at column 126, which 'p' (112) turns into 126
    // - 112 + 64 = 78, an 'N'.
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
    // Rows of 768 or 1,024 bytes are already multiples of four, so no padding is written. Another
    // width could need some. The pixel must hold bitsPerPixel / 8 bytes, which nothing here
    // checks.
    const uint32_t rowBytes = width * static_cast<uint32_t>(bitsPerPixel / 8);
    const uint32_t imageBytes = rowBytes * height;
    std::vector<uint8_t> bytes(54, 0);
    // Writes the low byte first, as bitmap headers need: 460,854 (0x00070836) becomes 36 08 07 00.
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
    // All pixels are equal, so the order of the rows, bottom up for a positive height, makes no
    // difference.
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
    DecodeOptions options;
    // Exactly the size of the picture: the bound admits a picture that just reaches it.
    options.maxPixels = 256 * 600;
    const DecodedImage white24 = decodeImage(uniformBitmap(24, {0xFF, 0xFF, 0xFF}), options);
    ASSERT_EQ(white24.result, DecodeResult::Decoded);
    EXPECT_EQ(decodeMessage(white24.image, "ab"), expected);
    // The fourth byte of each pixel survives decoding as a top byte of 0xFF, so no pixel equals
    // the marker colour and the message is empty, though the picture looks as white as the 24-bit
    // one.
    const DecodedImage white32 = decodeImage(uniformBitmap(32, {0xFF, 0xFF, 0xFF, 0xFF}), options);
    ASSERT_EQ(white32.result, DecodeResult::Decoded);
    EXPECT_EQ(decodeMessage(white32.image, "ab"), "");
}

TEST(Layout, CommasBecomeTheBarThatReadsBackAsAComma)
{
    // A bar already in the text stays a bar, so after this step the two can't be told apart and
    // both read back as commas.
    EXPECT_EQ(withCommasAsBars("a, b,,c|"), "a| b||c|");
    const std::string password = "pw";
    EXPECT_EQ(decodeMessage(encodeMessage(withCommasAsBars("Meet, then"), password), password),
              "Meet, then");
}

// ------------------------------------------------------------------ rules

struct RefusalCase {
    const char* what;
    std::optional<Refusal> refusal;
    std::optional<Refusal> expected;
};

// The values in a Refusal are the reason, the position counted from 1, the code, the length and
// the limit. Where the length is at fault, position and code are 0; where a character is, no limit
// is given.
TEST(Rules, EachRefusalSaysWhatWhereAndWhichCode)
{
    using R = RefusalReason;
    const std::string longest(600, 'x');
    // Code 0x7F is allowed, so this text of 601 characters offends by its length alone. With
    // "\x01" added it has 602: Refuse reports the length before looking at characters, while Cut
    // still tests those past 600 and names the one at 602.
    const std::string longer = longest + "\x7F";
    // Two literals need care. "\x1F" stands apart from "ab" because a hex escape would take in the
    // letters as further digits, and the string that starts with a zero byte is given its length,
    // or it would end there.
    const RefusalCase cases[] = {
        {"an empty message passes", refuseMessage("", LongMessages::Refuse), std::nullopt},
        {"codes 32 and 159 pass", refuseMessage(" \x9F", LongMessages::Refuse), std::nullopt},
        {"a tab", refuseMessage("ab\tc", LongMessages::Cut), Refusal{R::MessageCharacter, 3, 9, 4}},
        {"code 160", refuseMessage("caf\xA0", LongMessages::Cut),
         Refusal{R::MessageCharacter, 4, 0xA0, 4}},
        {"the first of two", refuseMessage("\x01\x02", LongMessages::Cut),
         Refusal{R::MessageCharacter, 1, 1, 2}},
        {"600 characters are what a picture holds", refuseMessage(longest, LongMessages::Refuse),
         std::nullopt},
        {"601 refused where longer messages are",
         refuseMessage(longer + "\x01", LongMessages::Refuse),
         Refusal{R::MessageTooLong, 0, 0, 602, 600}},
        {"601 cut, each character still tested", refuseMessage(longer + "\x01", LongMessages::Cut),
         Refusal{R::MessageCharacter, 602, 1, 602}},
        {"one character is too short", refuseNewPassword("a", LongPasswords::Refuse),
         Refusal{R::PasswordTooShort, 0, 0, 1, 2}},
        {"an empty one too", refuseNewPassword("", LongPasswords::Refuse),
         Refusal{R::PasswordTooShort, 0, 0, 0, 2}},
        {"codes 32 and 157 pass", refuseNewPassword(" \x9D", LongPasswords::Refuse), std::nullopt},
        {"code 158", refuseNewPassword("a\x9E", LongPasswords::Refuse),
         Refusal{R::PasswordCharacter, 2, 0x9E, 2}},
        {"a comma", refuseNewPassword("a,b", LongPasswords::Refuse),
         Refusal{R::PasswordCharacter, 2, ',', 3}},
        {"a control code",
         refuseNewPassword("\x1F"
                           "ab",
                           LongPasswords::Refuse),
         Refusal{R::PasswordCharacter, 1, 0x1F, 3}},
        {"a new password as long as reading takes",
         refuseNewPassword(std::string(3499, '#'), LongPasswords::Refuse), std::nullopt},
        {"but no longer, where long passwords are refused",
         refuseNewPassword(std::string(3500, '#'), LongPasswords::Refuse),
         Refusal{R::PasswordTooLong, 0, 0, 3500, 3499}},
        {"the menu keeps a longer one",
         refuseNewPassword(std::string(3500, '#'), LongPasswords::Keep), std::nullopt},
        {"reading takes any character", refuseReadPassword(std::string("\0,\xFF", 3)),
         std::nullopt},
        {"reading takes what the screen echoes", refuseReadPassword(std::string(3499, '#')),
         std::nullopt},
        {"but no more", refuseReadPassword(std::string(3500, '#')),
         Refusal{R::PasswordTooLong, 0, 0, 3500, 3499}},
    };
    for (const RefusalCase& c : cases) {
        EXPECT_EQ(c.refusal, c.expected) << c.what;
    }
}

// ------------------------------------------------------------ read screen

// The console the read screen stands for, on the fake backend.
class ReadScreen : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, though gtest still calls
        // TearDown.
        ASSERT_EQ(openWindow(800, 600, 24), 0);
        setTextSize(consoleColumns, consoleRows);
    }
    void TearDown() override { closeWindow(); }

    // What the image area shows once a masked line of typedBytes bytes is
    // typed at the read flow's row and the picture placed.
    static Image consoleShows(size_t typedBytes, const Image& picture)
    {
        // Clearing first makes each call independent of what an earlier one typed or drew.
        clearScreen();
        moveCursor(readPasswordRow, 1);
        setColour(static_cast<int32_t>(readEchoColour), keepColour);
        LineEditor editor = startLineEditor(true);
        for (size_t i = 0; i < typedBytes; ++i) {
            // The keys run through six characters, among them a comma and a quote. readScreenArea
            // is told just how many bytes were typed, so the masked echo must not depend on which
            // they were.
            applyEditorKey(editor, "#&,\"xy"[i % 6]);
        }
        applyEditorKey(editor, '\r');
        // The line break comes before the picture, as in the read flow. The picture goes last so
        // that it covers the echo wherever the two overlap.
        writeConsole(reinterpret_cast<const uint8_t*>("\r\n"), 2, false);
        placeImage(0, 0, bufferOf(picture));
        Image shown;
        // The corners are inclusive, hence the minus 1: columns 0 to 255 and rows 0 to 599.
        captureImage(0, 0, messageImageWidth - 1, messageImageHeight - 1, shown);
        return shown;
    }
};

TEST_F(ReadScreen, IsWhatTheConsoleShowsInTheImageArea)
{
    // At 20 x 40 the picture leaves most of the area open, so what lies beside and below it is
    // compared too. The one odd pixel shows up a picture that is shifted or not copied.
    Image narrow = makeImage(20, 40, markerColour);
    narrow.pixels[5] = 0x123456;
    const Image covering = encodeMessage("All of it", "pw");
    // The counts run from nothing typed to the longest password that reading accepts, so short and
    // long echoes are both compared with the console.
    for (const size_t typed : {size_t{0}, size_t{1}, size_t{31}, size_t{32}, size_t{100},
                               size_t{101}, size_t{250}, longestReadPassword}) {
        const Image area = readScreenArea(typed, narrow, true);
        ASSERT_EQ(area.width, messageImageWidth);
        ASSERT_EQ(area.height, messageImageHeight);
        EXPECT_TRUE(area.pixels == consoleShows(typed, narrow).pixels) << typed << " typed";
        EXPECT_TRUE(readScreenArea(typed, covering, true).pixels == covering.pixels)
            << typed << ": a whole picture hides the echo";
    }
}

TEST_F(ReadScreen, APictureThatIsNotDrawnLeavesTheEcho)
{
    const Image whole = makeImage(messageImageWidth, messageImageHeight, markerColour);
    const Image area = readScreenArea(120, whole, false);
    // Placing an empty image draws nothing, so this is the echo of 120 characters alone.
    EXPECT_TRUE(area.pixels == consoleShows(120, Image{}).pixels);
    // The message is read from the screen area and not from the picture, so a picture that was not
    // drawn must not yield its own text.
    EXPECT_NE(decodeMessage(area, "pw"), decodeMessage(whole, "pw"));
}

// --------------------------------------------------------------- pipeline

std::string contentsOf(const std::filesystem::path& path)
{
    // Binary mode keeps CR LF as two bytes. A file that can't be opened gives an empty string, so
    // two missing files would compare equal; callers assert that the saves worked first.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Pipeline : public ::testing::Test {
  protected:
    // With an empty folder path, at() would give names relative to the working directory and the
    // tests would write there.
    void SetUp() override { ASSERT_FALSE(folder.path.empty()); }
    std::string at(const char* name) const { return (folder.path / name).string(); }

    TempFolder folder{"velmarrow-pipeline"};
};

TEST_F(Pipeline, AHiddenPictureTakesALosslessFormatNamedByItsExtension)
{
    // The last extension decides, in any mix of case. A dot in a folder's name doesn't count, nor
    // does a bare "bmp" without a dot.
    const std::pair<const char*, std::optional<ImageFormatId>> names[] = {
        {"WhiteSample.bmp", ImageFormatId::Bitmap},
        {"a.BMP", ImageFormatId::Bitmap},
        {"dir.x/b.bMp", ImageFormatId::Bitmap},
        {"picture.png", ImageFormatId::Png},
        {"PICTURE.PnG", ImageFormatId::Png},
        {"picture.jpg", std::nullopt},
        {"noextension", std::nullopt},
        {"bmp", std::nullopt},
        {"a.bmp.txt", std::nullopt},
    };
    for (const auto& [name, id] : names) {
        const ImageFormat* format = hiddenPictureFormat(name);
        EXPECT_EQ(format != nullptr, id.has_value()) << name;
        if (format != nullptr) {
            EXPECT_EQ(format->id, *id) << name;
        }
    }
}

TEST_F(Pipeline, SavedPicturesReadBackAsTheMenuShowsThem)
{
    const Image made = encodeMessage("Tea at noon|", "pw");
    ASSERT_EQ(saveHiddenPicture(at("WhiteSample.bmp"), made), FileTrouble::None);
    // 54 header bytes and 600 rows of 256 * 3 bytes: 54 + 460,800.
    EXPECT_EQ(std::filesystem::file_size(at("WhiteSample.bmp")), 460854U);
    PictureFile file = readPictureFile(at("WhiteSample.bmp"));
    ASSERT_EQ(file.trouble, FileTrouble::None);
    ASSERT_EQ(file.decoded, DecodeResult::Decoded);
    EXPECT_TRUE(file.drawn);
    // Read whole unless only the message is asked for: the picture is kept.
    EXPECT_TRUE(file.picture.pixels == made.pixels);
    // The move gives the file's contents away, so the checks on its pixels have to come before it.
    EXPECT_EQ(shownMessage(std::move(file), "pw"), "Tea at noon,");

    // Any other name is saved as the block's dump, which reads back too.
    ASSERT_EQ(saveHiddenPicture(at("copy.dat"), made), FileTrouble::None);
    EXPECT_EQ(shownMessage(readPictureFile(at("copy.dat")), "pw"), "Tea at noon,");
}

TEST_F(Pipeline, TheStreamedHideWritesTheBytesOfTheWholePicture)
{
    std::string longest;
    // 11 and 128 share no factor, so the first 128 characters already use each code from 32 to 159
    // once. At 700 characters the text runs past the picture's 600 rows.
    for (int i = 0; i < 700; ++i) {
        longest += static_cast<char>(32 + (i * 11) % 128);
    }
    // (message, password): the longest, one past the limit, characters whose
    // column falls off either side, none at all.
    const std::pair<std::string, std::string> cases[] = {
        {"Tea at noon|", "pw"}, {longest, "a password of some length"}, {"", "pw"},
        {"\x01\x02 low", "!!"}, {"\xFF\xFE high", "\x9D\x9D"},          {"x", ""},
    };
    // Code 1 under '!' (33) gives column 1 + 33 - 64 = -30, off the left side, and 255 under 157
    // gives 348, off the right. The message rules would refuse such characters, but both ways of
    // saving must still treat them alike.
    for (const auto& [message, password] : cases) {
        for (const std::string name : {"WhiteSample.bmp", "copy.dat", "copy.png"}) {
            // The prefix leaves the extension as it is, so both files take the same format.
            const std::string whole = at(("whole " + name).c_str());
            ASSERT_EQ(saveHiddenPicture(whole, encodeMessage(message, password)),
                      FileTrouble::None);
            ASSERT_EQ(saveHiddenMessage(at(name.c_str()), message, password), FileTrouble::None);
            // A plain truth check keeps a failure short: EXPECT_EQ would print both files, some
            // 460,000 bytes each for the bitmap.
            EXPECT_TRUE(contentsOf(at(name.c_str())) == contentsOf(whole))
                << name << ": " << message.size() << " characters";
        }
    }
    EXPECT_EQ(saveHiddenMessage(at("nowhere/x.bmp"), "x", "pw"), FileTrouble::NoSuchFolder);
}

TEST_F(Pipeline, AStreamedReadGivesWhatTheWholeDecodeGives)
{
    // Every picture of the corpus and the fuzz seeds, most of which are read
    // whole; then bitmaps of exactly the image area, which are streamed, in
    // every depth and both row orders, with a gap before the rows or bytes
    // after them, and those cut short, which are not; and hidden pictures.
    struct ReadCase {
        std::string name;
        // Whether the fast read should give markers in place of a picture. It is tested only where
        // known is true.
        bool streamed;
        bool known = true; // false for the corpus, whose pictures may go either way
    };
    std::vector<ReadCase> cases;
    const std::filesystem::path sources = VELMARROW_SOURCE_DIR;
    for (const std::filesystem::path& folder :
         {std::filesystem::path(VELMARROW_TEST_DATA_DIR) / "bmpsuite",
          std::filesystem::path(VELMARROW_TEST_DATA_DIR) / "pngsuite",
          sources / "tests" / "fuzz" / "corpus" / "bitmap_fuzz",
          sources / "tests" / "fuzz" / "corpus" / "image_decode_fuzz",
          sources / "tests" / "fuzz" / "corpus" / "png_decode_fuzz"}) {
        // This iterator throws if the folder is missing, so a wrong path fails the test instead of
        // leaving the corpus out unnoticed.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file()) {
                cases.push_back({entry.path().string(), false, false});
            }
        }
    }
    // A fixed seed gives the same sequence of numbers in each run, so a failure can be met again.
    std::mt19937 random(600);
    int made = 0;
    // The stream is a temporary, so the file is flushed and closed before anything reads it. The
    // name ends in .bmp even for the PNG bytes passed further down, which are still expected to
    // stream: the contents tell the format, not the name.
    const auto write = [&](const std::vector<uint8_t>& bytes, bool streamed) {
        const std::string name = at(("made" + std::to_string(made++) + ".bmp").c_str());
        std::ofstream(name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        cases.push_back({name, streamed});
    };
    for (const unsigned bits : {1U, 4U, 8U, 24U, 32U}) {
        for (const bool bitFields : {false, true}) {
            if (bitFields && bits != 32) {
                continue;
            }
            // A negative height marks rows stored from the top down.
            for (const int height : {messageImageHeight, -messageImageHeight}) {
                RandomBitmap shape{messageImageWidth, height, bits, bitFields};
                write(randomBitmap(random, shape), true);
                // An odd gap puts the rows at an offset that is no multiple of four, and it
                // differs from where they would start right after the header and palette. A reader
                // that ignored the stated offset would give other pixels.
                shape.gapBytes = 37;
                std::vector<uint8_t> longer = randomBitmap(random, shape);
                longer.insert(longer.end(), 5, 0xFF);
                write(longer, true);
                std::vector<uint8_t> cut = randomBitmap(random, shape);
                // One missing byte is enough: the fast read must then hand over the picture as the
                // whole read does, without markers.
                cut.pop_back();
                write(cut, false);
            }
        }
    }
    // One column or one row short of the image area is already a size that is not streamed.
    write(randomBitmap(random, {messageImageWidth - 1, messageImageHeight}), false);
    write(randomBitmap(random, {messageImageWidth, messageImageHeight - 1}), false);
    // Names that are not read, each trouble as the whole read says.
    std::filesystem::create_directory(folder.path / "folder");
    std::ofstream(at("big.bmp"), std::ios::binary) << std::string(2'000'000, 'B');
    for (const char* name : {"missing.bmp", "folder", "big.bmp"}) {
        cases.push_back({at(name), false});
    }
#ifndef _WIN32
    // A plain open of a FIFO for reading waits until something opens it for writing, and nothing
    // here does. Both reads must tell what it is without waiting, or the test hangs.
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    cases.push_back({at("fifo"), false});
#endif
    for (const char* message : {"Tea at noon|", "", "A longer message, read row by row"}) {
        for (const char* extension : {".bmp", ".png"}) {
            const std::string name = at(("hidden" + std::to_string(made++) + extension).c_str());
            ASSERT_EQ(saveHiddenMessage(name, message, "pw"), FileTrouble::None);
            cases.push_back({name, true});
        }
    }
    // PNGs of the image area in more colours than a palette holds, with alpha,
    // damaged, cut short and of another size.
    Image noisy = encodeMessage("Tea at noon|", "pw");
    // About 21,900 pixels get random colours, far more than the 256 a palette holds. Some may land
    // on markers or make new ones, which is harmless, as the two reads are compared with each
    // other and not with the message.
    for (size_t i = 0; i < noisy.pixels.size(); i += 7) {
        noisy.pixels[i] = random() & 0xFFFFFF;
    }
    write(encodePng(noisy), true);
    write(encodePngWithAlpha(encodeMessage("With alpha", "pw")), true);
    std::vector<uint8_t> damaged = encodePng(encodeMessage("Damaged", "pw"));
    // The end chunk takes the last 12 bytes of a PNG, so the flipped bit lies just ahead of it.
    // The damage is met late, after rows may have been scanned, and those markers must not be
    // kept.
    damaged[damaged.size() - 20] ^= 0x10;
    write(damaged, false);
    std::vector<uint8_t> cutPng = encodePng(encodeMessage("Cut", "pw"));
    // Takes off the 12-byte end chunk and one byte of what stands before it.
    cutPng.resize(cutPng.size() - 13);
    write(cutPng, false);
    write(encodePng(makeImage(messageImageWidth, messageImageHeight - 1, 0xFFFFFF)), false);

    const std::string passwords[] = {"", "a", "pw", std::string(150, '~')};
    int streamed = 0;
    for (const ReadCase& c : cases) {
        // Reading takes no password, so one read of each kind serves for all the passwords below.
        const PictureFile fast = readPictureFile(c.name, PictureReading::Streamed);
        const PictureFile whole = readPictureFile(c.name, PictureReading::Whole);
        // Fatal, unlike the checks that follow: once trouble or decoding differ, comparing the
        // messages would say nothing more.
        ASSERT_EQ(fast.trouble, whole.trouble) << c.name;
        ASSERT_EQ(fast.decoded, whole.decoded) << c.name;
        EXPECT_EQ(fast.format, whole.format) << c.name;
        EXPECT_EQ(fast.drawn, whole.drawn) << c.name;
        if (c.known) {
            EXPECT_EQ(fast.markers.has_value(), c.streamed) << c.name;
        }
        EXPECT_FALSE(whole.markers.has_value()) << c.name;
        if (fast.markers) {
            streamed += c.known ? 1 : 0;
            // A streamed read gives the markers instead of the pixels; they must be the ones found
            // in the picture that the whole read kept.
            EXPECT_TRUE(fast.picture.pixels.empty()) << c.name;
            EXPECT_EQ(*fast.markers, findMarkers(whole.picture)) << c.name;
        }
        for (const std::string& password : passwords) {
            EXPECT_EQ(shownMessage(fast, password), shownMessage(whole, password))
                << c.name << ", a password of " << password.size();
        }
    }
    // The corpus is left out on both sides, since its pictures may go either way.
    EXPECT_EQ(streamed, std::count_if(cases.begin(), cases.end(),
                                      [](const ReadCase& c) { return c.known && c.streamed; }));
}

TEST_F(Pipeline, FilesThatCannotBeReadOrWrittenSayWhy)
{
    std::filesystem::create_directory(folder.path / "folder");
    // Two million bytes are more than the read accepts, so it fails as a read before the contents
    // are looked at as a picture.
    std::ofstream(at("big.bmp"), std::ios::binary) << std::string(2'000'000, 'B');
    std::ofstream(at("text.bmp"), std::ios::binary) << "hello";
    EXPECT_EQ(readPictureFile(at("missing.bmp")).trouble, FileTrouble::Missing);
    EXPECT_EQ(readPictureFile(at("folder")).trouble, FileTrouble::Folder);
    EXPECT_EQ(readPictureFile(at("big.bmp")).trouble, FileTrouble::ReadFailed);
    const PictureFile text = readPictureFile(at("text.bmp"));
    // Reading and decoding report apart: five bytes of text are read without trouble, and only the
    // decoder turns them down. A caller has to look at both values.
    EXPECT_EQ(text.trouble, FileTrouble::None);
    EXPECT_EQ(text.decoded, DecodeResult::UnknownFormat);

    const Image made = encodeMessage("x", "pw");
    EXPECT_EQ(saveHiddenPicture(at("folder"), made), FileTrouble::Folder);
    EXPECT_EQ(saveHiddenPicture(at("nowhere/x.bmp"), made), FileTrouble::NoSuchFolder);
    EXPECT_EQ(appendMessage(at("folder"), "x"), FileTrouble::Folder);
    // A value set beforehand shows that a failed read leaves the caller's message as it was.
    std::string message = "kept";
    EXPECT_EQ(messageFromFile(at("missing.txt"), message), FileTrouble::Missing);
    EXPECT_EQ(messageFromFile(at("folder"), message), FileTrouble::Folder);
    EXPECT_EQ(message, "kept");
#ifndef _WIN32
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    EXPECT_EQ(readPictureFile(at("fifo")).trouble, FileTrouble::NotRegularFile);
    EXPECT_EQ(messageFromFile(at("fifo"), message), FileTrouble::NotRegularFile);
#endif
}

TEST_F(Pipeline, TheMessageOfAFileIsItsFirstFieldAndAnAppendAddsALine)
{
    // The empty line and the leading spaces are skipped, the quotes keep the comma inside the
    // field, and what follows the next comma is not read.
    std::ofstream(at("ToHide.txt"), std::ios::binary) << "\r\n  \"Meet, at noon\" ,rest\r\n";
    std::string message;
    ASSERT_EQ(messageFromFile(at("ToHide.txt"), message), FileTrouble::None);
    EXPECT_EQ(message, "Meet, at noon");

    // The length is given because the text holds a zero byte, which must reach the file like any
    // other.
    ASSERT_EQ(appendMessage(at("Messages.txt"), std::string("a\0b", 3)), FileTrouble::None);
    ASSERT_EQ(appendMessage(at("Messages.txt"), ""), FileTrouble::None);
    // Three bytes and a CR LF, then the empty message's CR LF alone: 3 + 2 + 2 = 7. The second
    // append adds to the file and does not replace it.
    EXPECT_EQ(contentsOf(at("Messages.txt")), std::string("a\0b\r\n\r\n", 7));
}

} // namespace
