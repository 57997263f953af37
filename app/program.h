// The hidden-message program: start-up, the menu and the make and read flows.
#pragma once

#include "console/pixels.h"

#include <cstdint>
#include <memory>
#include <string>

// The program-wide state, alive from start-up to the end of the process.
struct ProgramState {
    // The current hidden-message image; see messageImageOf.
    std::unique_ptr<ImageBuffer> messageImage;
    int32_t convertPending = 0; // 1: the next make takes ToHide.txt
    // What the read flow decodes, the screen's image area: made by the first
    // read's capture, so that a run without one never holds its 600 kB.
    Image shownArea;
};

// messageImage, made when it is first needed as start-up has always made it
// (256 x 600, the fill that says no colour was given): at start-up when
// WhiteSample.bmp is there to be loaded, else by the first flow that uses
// it. Null only when there is no window.
ImageBuffer* messageImageOf(ProgramState& state);

// Prints text centred on the console's columns of the given row, with a line
// end.
void printCentred(int row, const std::string& text);
// The column printCentred starts at: 50 - length / 2 for 100 columns, halves
// to even.
int centredColumn(size_t length);

// Title, window, text size, messageImage and WhiteSample.bmp. False when the
// window cannot be opened; the reason is in windowError(). The program takes
// it in two steps, the menu drawn between them: openProgramWindow (title,
// window, text size) and loadHiddenPicture (the clean-up of killed saves,
// then messageImage from WhiteSample.bmp).
bool startProgram(ProgramState& state);
bool openProgramWindow();
void loadHiddenPicture(ProgramState& state);
void drawMenu();
// The make flow of menu choices 1 and 3, and the read flow of choice 2.
void makeHiddenMessage(ProgramState& state);
void readHiddenMessage(ProgramState& state);
// The make flow's writing stage: the picture drawn, kept in messageImage and
// saved as WhiteSample.bmp.
void writeHiddenMessage(ProgramState& state, const std::string& message,
                        const std::string& password);
// The read flow from the accepted password to the message and the append
// question on the screen; returns the message.
std::string showHiddenMessage(ProgramState& state, const std::string& password);

// Runs the program until the user quits with choice 4, which ends the process
// with exit code 0. Returns only when the window cannot be opened: then it
// has said why on standard error and the result is the exit code.
int runProgram();
