// The line editor inside inputLine, one key at a time, and the typed line it
// hands to the field reader. inputLine is all the program needs; the tests
// and benchmarks drive the editor through these directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct LineEditor {
    std::string line;          // bytes 32 to 255 only
    size_t insertionPoint = 0; // 0 to line.size()
    int columns = 0;           // the text grid, read when the editor starts
    int rows = 0;
    bool masked = false; // echo an asterisk for every byte
};

// An empty line at the cursor.
LineEditor startLineEditor(bool masked);
// A key as pollKey's result gives it: one byte is that byte, two bytes are
// the extended code (second byte * 256) + 255; the empty string is 0.
int32_t keyFromPoll(const std::string& polled);
// Acts on one key. True when the key finished the line (Enter or line feed);
// the cursor then stands just after the line.
bool applyEditorKey(LineEditor& editor, int32_t key);
// Makes line the field reader's source, read from its start.
void storeTypedLine(const std::string& line);
