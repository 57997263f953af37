#include "app/program.h"

#include "console/console.h"
#include "console/pixels.h"
#include "files/file_ops.h"
#include "files/os_file.h"
#include "hiding/layout.h"
#include "hiding/pipeline.h"
#include "hiding/read_screen.h"
#include "hiding/rules.h"
#include "text/bytes.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

constexpr uint32_t white = 0xFFFFFF;
constexpr uint32_t optionColour = 0x28EDB2;
constexpr uint32_t menuColour = 0x6BB200;
constexpr uint32_t instructionColour = 0xCC99FF;
constexpr uint32_t resultColour = 0xFF9933;
constexpr uint32_t errorColour = 0xFF0000;
constexpr int menuPollMs = 20;
constexpr int windowWidth = 800;
constexpr int windowHeight = 600;
constexpr int windowDepth = 24;

void colour(uint32_t foreground)
{
    setColour(static_cast<int32_t>(foreground), keepColour);
}

void print(const std::string& text)
{
    printText(text, true);
}

void showMessageInstructions()
{
    colour(instructionColour);
    print("Your message may contain any of the following characters: (No commas or quotation "
          "marks. Use the");
    print("pipe / vertical line [|] to represent commas.)");
    colour(white);
    moveCursor(3, 1);
    std::string allowed;
    for (int code = 32; code <= 126; ++code) {
        if (code != '"' && code != ',') {
            allowed += static_cast<char>(code);
        }
    }
    print(allowed);
    for (int code = 127; code <= 159; ++code) {
        moveCursor(4, code - 126);
        print(charOf(code));
    }
    colour(instructionColour);
    print("& it can be up to 600 characters long. Anything more will be lopped off. To give you an "
          "idea, you");
    print("can fit 100 characters per line. Type your message now:");
}

// A red line about a file the flow could not read or write, which stays
// until a key is pressed; the close box's key changes nothing, as anywhere.
void showFileTrouble(const std::string& line)
{
    colour(errorColour);
    print(line);
    const std::string closeKey = {static_cast<char>(0xFF), static_cast<char>(closeKeyCode >> 8)};
    for (;;) {
        const std::string key = pollKey();
        if (!key.empty() && key != closeKey) {
            return;
        }
        pause(menuPollMs);
    }
}

std::string typeMessage()
{
    std::string message;
    colour(white);
    moveCursor(8, 1);
    inputLine("", false, true, false);
    readField(message);
    return message;
}

std::string typePassword()
{
    std::string password;
    for (;;) {
        moveCursor(22, 1);
        colour(white);
        inputLine("", false, true, true);
        readField(password);
        const std::optional<Refusal> refused = refuseNewPassword(password, LongPasswords::Keep);
        if (!refused) {
            return password;
        }
        colour(errorColour);
        if (refused->reason == RefusalReason::PasswordTooShort) {
            print("Your password is too short. It must be at least 2 characters long. Try again.");
        } else {
            print("Invalid character in password. Please re-type it.");
        }
    }
}

} // namespace

void writeHiddenMessage(ProgramState& state, const std::string& message,
                        const std::string& password)
{
    // Made as a picture, kept in messageImage and shown where the menu has
    // always drawn it.
    ImageBuffer* image = messageImageOf(state);
    if (image == nullptr) {
        return;
    }
    const Image made = encodeMessage(message, password);
    ImageBuffer& kept = *image;
    if (imageCapacity(kept) < made.pixels.size()) {
        return;
    }
    writeImageHeader(kept, made.width, 4, made.height);
    std::copy(made.pixels.begin(), made.pixels.end(), imagePixels(kept));
    placeImage(0, 0, kept);
    // The same bytes as the picture kept, its rows made as they are written.
    if (saveHiddenMessage(hiddenPictureName, message, password) != FileTrouble::None) {
        showFileTrouble("The picture could not be written to WhiteSample.bmp. Press a key.");
    }
}

void makeHiddenMessage(ProgramState& state)
{
    clearScreen();
    std::string message;
    if (state.convertPending == 1) {
        state.convertPending = 0;
        // Without its file there is no message to make: nothing is asked and
        // the picture stays as it was.
        if (messageFromFile("ToHide.txt", message) != FileTrouble::None) {
            showFileTrouble("ToHide.txt could not be read, so nothing was saved. Press a key.");
            return;
        }
    } else {
        showMessageInstructions();
        message = typeMessage();
    }
    while (const std::optional<Refusal> refused = refuseMessage(message, LongMessages::Cut)) {
        colour(errorColour);
        print("Invalid character in message, starting at character " +
              std::to_string(refused->position) + ". Please re-type it.");
        message = typeMessage();
    }

    colour(instructionColour);
    printCentred(20, "Now enter a 2 character minimum password:");
    printCentred(21,
                 "(Any symbol mentioned above, up to ASCII character 157 [" + charOf(157) + "])");
    const std::string password = typePassword();

    writeHiddenMessage(state, message, password);
}

std::string showHiddenMessage(ProgramState& state, const std::string& password)
{
    // What the screen shows in the image area is decoded: a picture smaller
    // than it leaves the password's asterisks there (the read screen of
    // hiding/read_screen.h, which the command line decodes). One capture,
    // one lock.
    if (const ImageBuffer* image = messageImageOf(state)) {
        placeImage(0, 0, *image);
    }
    captureImage(0, 0, messageImageWidth - 1, messageImageHeight - 1, state.shownArea);
    const std::string message = decodeMessage(state.shownArea, password);

    clearScreen();
    colour(resultColour);
    printCentred(1, "The hidden message is:");
    moveCursor(3, 1);
    colour(white);
    print(message);
    colour(resultColour);
    print("Append to the Messages text file? (Y for yes, N for no.)");
    return message;
}

void readHiddenMessage(ProgramState& state)
{
    clearScreen();
    colour(instructionColour);
    printCentred(1, "Please enter the correct password:");
    colour(readEchoColour);
    inputLine("", false, true, true);
    std::string password;
    readField(password);
    const std::string message = showHiddenMessage(state, password);
    for (;;) {
        const std::string answer = toUpper(pollKey());
        if (answer == "Y") {
            if (appendMessage("Messages.txt", message) != FileTrouble::None) {
                showFileTrouble(
                    "Messages.txt could not be written, so the message was not kept. Press a key.");
            }
            return;
        }
        if (answer == "N") {
            return;
        }
        pause(menuPollMs);
    }
}

void drawMenu()
{
    clearScreen();
    colour(white);
    printCentred(1, "Welcome to Quembly's Velmarrow.");
    drawLine(230, 13, 550, 13, white);
    drawLine(232, 15, 548, 15, white);
    drawLine(234, 17, 546, 17, white);
    moveCursor(3, 1);
    colour(optionColour);
    print("Please choose an option:");
    colour(menuColour);
    print("1. Make a hidden message image.");
    print("2. Read a hidden message image.");
    print("3. Convert the ToHide.txt file to a hidden message image.");
    print("4. Quit.");
}

int centredColumn(size_t length)
{
    // Half of columns - length, a half going to the even neighbour: in whole
    // numbers, which the start-up's menu needs no maths library for.
    const long long twice = consoleColumns - static_cast<long long>(length);
    const long long below = twice >= 0 ? twice / 2 : -((1 - twice) / 2);
    if (twice % 2 != 0 && below % 2 != 0) {
        return static_cast<int>(below + 1);
    }
    return static_cast<int>(below);
}

void printCentred(int row, const std::string& text)
{
    moveCursor(row, centredColumn(text.size()));
    printText(text, true);
}

bool openProgramWindow()
{
    setWindowTitle("Velmarrow. (By Quembly \x97 January 2015.)");
    if (openWindow(windowWidth, windowHeight, windowDepth) != 0) {
        return false;
    }
    setTextSize(consoleColumns, consoleRows);
    return true;
}

void loadHiddenPicture(ProgramState& state)
{
    // A save cut short by a crash leaves its temporary file beside the image.
    removeStaleSaveFiles(hiddenPictureName);
    // Without a picture to load there is nothing to keep yet: its 600 kB are
    // first touched when a flow needs them.
    if (osEntryType(hiddenPictureName) == OsEntryType::RegularFile) {
        if (ImageBuffer* image = messageImageOf(state)) {
            loadBitmap(hiddenPictureName, *image);
        }
    }
}

bool startProgram(ProgramState& state)
{
    if (!openProgramWindow()) {
        return false;
    }
    loadHiddenPicture(state);
    return true;
}

ImageBuffer* messageImageOf(ProgramState& state)
{
    if (!state.messageImage) {
        state.messageImage = createImage(messageImageWidth, messageImageHeight, noColour);
    }
    return state.messageImage.get();
}

int runProgram()
{
    ProgramState state;
    if (!openProgramWindow()) {
        std::fprintf(stderr, "velmarrow: cannot open the window: %s\n", windowError().c_str());
        return 1;
    }
    // The welcome screen is shown before WhiteSample.bmp is read, which it
    // does not show: asking whether a key waits sends it to the window now.
    drawMenu();
    keyWaiting();
    loadHiddenPicture(state);

    for (;;) {
        for (bool chosen = false; !chosen;) {
            const std::string key = pollKey();
            chosen = true;
            if (key == "1") {
                makeHiddenMessage(state);
            } else if (key == "2") {
                readHiddenMessage(state);
            } else if (key == "3") {
                state.convertPending = 1;
                makeHiddenMessage(state);
            } else if (key == "4") {
                endProgram(0);
            } else {
                chosen = false;
                pause(menuPollMs);
            }
        }
        drawMenu();
    }
}
