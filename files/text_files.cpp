#include "files.h"

void closeAllFiles() {}
