// The screen and keyboard: one window with its refresh thread, the text
// console of 8 x 16 cells on it, the key queue and the line input. The
// program chooses the sizes (openWindow, setTextSize).
//
// All text is bytes (std::string holds any byte, 0 included); characters are
// code page 437 codes. Rows and columns are 1-based. Every operation runs on
// the program's thread and never stops the program.
#pragma once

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
void inputLine(const std::string& prompt, bool addQuestion, bool addNewLine, bool masked);
// The first field of the typed line or the input file, as text/fields.h reads
// fields: at most fieldLimit bytes.
void readField(std::string& destination);
int beginFileInput(int fileNumber); // 0, or 1 when the file is not open
