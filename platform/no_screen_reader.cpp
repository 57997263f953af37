// Backends and systems without an accessibility bus connection: nothing
// listens, and the screen reader service does nothing.
#include "platform/platform.h"
#include "platform/screen_reader.h"

bool screenReaderListening()
{
    return false;
}

void publishScreenText(const ScreenText&) {}

void startScreenReaderService(const std::string&, const WindowGeometry&, void*) {}
void stopScreenReaderService() {}
void noteFramePresented() {}
void lookForScreenReaderIfDue() {}
void noteScreenReaderTitle(const std::string&) {}
void noteScreenReaderFocus(bool) {}
void noteScreenReaderGeometry(const WindowGeometry&) {}
