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

// Writes bytes under fileName through a temporary file in the same folder,
// synced and renamed over the old file. 0, 2 or 3; on failure the old file is
// as it was and no temporary file remains.
int replaceFile(const std::string& fileName, std::span<const uint8_t> bytes);
// Deletes the temporary files an interrupted save of fileName left in its
// folder; returns how many it removed. Call it once at start-up.
int removeStaleSaveFiles(const std::string& fileName);
