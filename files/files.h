// Text files addressed by a file number from 1 to 254.
#pragma once

#include <string>

// Closes every file that is still open; the end of the program calls it.
void closeAllFiles();
