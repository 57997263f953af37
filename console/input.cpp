#include "console.h"

void inputLine(const std::string&, bool, bool, bool) {}
void readField(std::string& destination) { destination.clear(); }
int beginFileInput(int) { return 1; }
