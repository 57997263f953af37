// Whole-file reads and replacements for the bitmap files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Reads a regular file of at most limitBytes. 0; 2 when it cannot be opened
// or is no regular file (a FIFO, a device or a folder is never read, so
// nothing blocks); 3 when it is larger than limitBytes or a read fails.
int readFileBounded(const std::string& fileName, size_t limitBytes, std::vector<uint8_t>& bytes);

// The temporary name of a save of fileName starts with this, followed by six
// letters or digits: ".WhiteSample.bmp." for "WhiteSample.bmp".
std::string saveFilePrefix(const std::string& baseName);
