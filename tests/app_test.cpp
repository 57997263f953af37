// The menu: centring, and the flows in-process on the fake backend.
#include "app/program.h"
#include "console/console.h"
#include "console/console_probe.h"
#include "console/screen_text.h"
#include "tests/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

TEST(PrintCentred, ColumnsOfTheProgramsTextsAndHalvesToEven)
{
    const std::pair<size_t, int> cases[] = {
        {31, 34}, {41, 30}, {59, 20},  {34, 33},  {22, 39},   // the program's headings
        {1, 50},  {3, 48},  {0, 50},   {99, 0},               // 49.5 -> 50, 48.5 -> 48, 0.5 -> 0
        {100, 0}, {101, 0}, {102, -1}, {103, -2}, {200, -50}, // -0.5 -> 0, -1.5 -> -2
    };
    for (const auto& [length, column] : cases) {
        EXPECT_EQ(centredColumn(length), column) << "length " << length;
    }
}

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

// A start-up without WhiteSample.bmp keeps no picture; the first read finds
// the picture start-up has always made, and reads nothing from it.
TEST_F(Flows, WithoutAPictureMessageImageIsMadeWhenAFlowFirstNeedsIt)
{
    EXPECT_EQ(state.messageImage, nullptr);
    type("pw\ry");
    readHiddenMessage(state);
    ASSERT_NE(state.messageImage, nullptr);
    const ImageHeader header = readImageHeader(*state.messageImage);
    EXPECT_EQ(header.width, 256);
    EXPECT_EQ(header.height, 600);
    EXPECT_EQ(imagePixels(*state.messageImage)[256 * 600 - 1], 0x00FF00FFU);
    EXPECT_EQ(contentsOf("Messages.txt"), "\r\n");
}

// Without ToHide.txt there is no message: a red line says so until a key is
// pressed, no password is asked and the picture stays as it was. (The field
// reader itself still reads on in the typed line: LineInput's tests.)
TEST_F(Flows, WithoutToHideTheConvertShowsARedLineAndKeepsThePicture)
{
    type("Hi\rpw\r");
    makeHiddenMessage(state);
    const std::string picture = contentsOf("WhiteSample.bmp");
    ASSERT_EQ(picture.size(), 460854U);

    type("k2");
    state.convertPending = 1;
    makeHiddenMessage(state);
    EXPECT_EQ(state.convertPending, 0);
    EXPECT_EQ(trimmedRowText(1),
              "ToHide.txt could not be read, so nothing was saved. Press a key.");
    EXPECT_EQ(cellForeground(1, 1), 0xFF0000U);
    EXPECT_EQ(trimmedRowText(20), "") << "no password is asked";
    EXPECT_EQ(pollKey(), "2") << "one key took the red line away";
    EXPECT_EQ(contentsOf("WhiteSample.bmp"), picture);
}

// A picture or a Messages.txt that cannot be written: a red line says so
// until a key is pressed; the rest of the screen is as it was.
TEST_F(Flows, FilesThatCannotBeWrittenShowARedLineUntilAKey)
{
    std::filesystem::create_directory("WhiteSample.bmp");
    std::filesystem::create_directory("Messages.txt");
    type("Hi\rpw\rk2");
    makeHiddenMessage(state);
    EXPECT_EQ(trimmedRowText(23),
              "The picture could not be written to WhiteSample.bmp. Press a key.");
    EXPECT_EQ(cellForeground(23, 40), 0xFF0000U);
    EXPECT_EQ(trimmedRowText(20).substr(33), "enter a 2 character minimum password:")
        << "the rest of the screen as it was";
    EXPECT_EQ(pollKey(), "2");

    type("pw\ryk2");
    readHiddenMessage(state);
    EXPECT_EQ(trimmedRowText(3), "Hi") << "messageImage holds the picture all the same";
    EXPECT_EQ(trimmedRowText(5),
              "Messages.txt could not be written, so the message was not kept. Press a key.");
    EXPECT_EQ(cellForeground(5, 1), 0xFF0000U);
    EXPECT_EQ(pollKey(), "2");
    EXPECT_TRUE(std::filesystem::is_directory("WhiteSample.bmp"));
    EXPECT_TRUE(std::filesystem::is_directory("Messages.txt"));
}

} // namespace
