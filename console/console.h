// The screen and keyboard: one 800 x 600 window with its refresh thread, the
// 100 x 37 text console on it, the key queue and the line input.
//
// All text is bytes (std::string holds any byte, 0 included); characters are
// code page 437 codes. Rows and columns are 1-based. Every operation runs on
// the program's thread and never stops the program.
#pragma once

#include "imaging/image.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Window and text console.
void setWindowTitle(const std::string& title);    // Windows-1252, first 127 bytes
int openWindow(int width, int height, int depth); // 0, or 1 when refused or failed
const std::string& windowError();                 // why the last openWindow failed
void setTextSize(int columns, int rows);
void clearScreen();
inline constexpr int32_t keepColour = -1;
void setColour(int32_t foreground, int32_t background); // negative keeps
int moveCursor(int row, int column);                    // 0 keeps that coordinate
struct CursorPosition {
    int row = 1;
    int column = 1;
};
CursorPosition getCursor();
[[noreturn]] void endProgram(int exitCode);
// What endProgram does before the process ends: files closed, window thread
// stopped, window destroyed, screen saver restored.
void closeWindow();

// Printing.
void printText(const std::string& text, bool endLine);
void writeConsole(const uint8_t* bytes, size_t count, bool force);
void soundTone(); // 1000 Hz for 250 ms, synchronously

// Keys.
// A key that types no character: 255 in the low byte, its second byte above.
constexpr int32_t extendedKeyCode(uint8_t secondByte)
{
    return secondByte * 256 + 255;
}
inline constexpr int32_t closeKeyCode = extendedKeyCode(0x6B); // 0x6BFF
std::string pollKey();                                         // "" when none waits
bool keyWaiting();
void pause(int milliseconds);

// Line input and the field reader.
inline constexpr size_t fieldLimit = 4096;
void inputLine(const std::string& prompt, bool addQuestion, bool addNewLine, bool masked);
// The top-left width x height pixels of a cleared 100 x 37 screen of the given
// colours once a masked line of typedBytes bytes has been typed from column 1
// of row: an asterisk per byte, row after row. Echoes that would scroll the
// screen (past row 37) are drawn up to its last cell only. Needs no window.
Image maskedEchoPicture(size_t typedBytes, int row, int width, int height, uint32_t foreground,
                        uint32_t background);
void readField(std::string& destination);
int beginFileInput(int fileNumber); // 0, or 1 when the file is not open
