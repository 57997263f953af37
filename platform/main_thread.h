// For the backends that keep the main thread for the window system
// (main_thread.cpp): work that must run there.
#pragma once

#include <functional>

// Runs job on the main thread and returns once it has run: at once when
// called there, or when serveWindowSystem does not serve the main thread
// (a program that opens its window from its own main). Not while the window
// thread's body runs on the main thread: the job would wait for its end.
void runOnMainThread(const std::function<void()>& job);
