// The hidden-message program: start-up, the menu and its flows.
#pragma once

// Runs the program until the user quits; returns the exit code when the
// window could not be opened.
int runProgram();
