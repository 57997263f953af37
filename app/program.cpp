#include "program.h"

#include "console.h"

int runProgram()
{
    setWindowTitle("Velmarrow. (By Quembly \x97 January 2015.)");
    if (openWindow(800, 600, 24) != 0) {
        return 1;
    }
    setTextSize(100, 37);
    printText("Velmarrow", true);
    for (;;) {
        if (pollKey() == "4") {
            endProgram(0);
        }
        pause(20);
    }
}
