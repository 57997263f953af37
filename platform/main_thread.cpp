// The thread layout in which the main thread keeps the window system (the
// SDL backend, and the fake's when a test hands it the main thread): the
// program runs on a thread of its own, and the main thread runs the window
// thread's body and whatever the window system must do there.
//
// A program that opens its window without startProgramThread (a tool, the
// unit tests) gets the window thread as a thread of its own instead.
#include "platform/main_thread.h"
#include "platform/platform.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(__linux__) || defined(__APPLE__)
#include <pthread.h>
#endif

namespace {

struct MainThread {
    std::mutex mutex;
    std::condition_variable changed;
    bool serving = false; // serveWindowSystem waits on the main thread for work
    std::thread::id id;
    const std::function<void()>* job = nullptr; // handed over, until it has run
    long jobsDone = 0;
    void (*body)() = nullptr; // handed over, until it has returned
    bool programEnded = false;
    int result = 0;
    std::thread programThread;
    std::thread ownThread; // the window thread where nobody serves the main thread
};

// Never destroyed: the program ends the process (std::exit on its own
// thread) while the main thread waits here.
MainThread& mainThread()
{
    static auto* layout = new MainThread;
    return *layout;
}

void nameThisThread(const char* name)
{
#if defined(__linux__)
    pthread_setname_np(pthread_self(), name);
#elif defined(__APPLE__)
    pthread_setname_np(name);
#else
    (void)name;
#endif
}

void runProgramThread(int (*program)())
{
    nameThisThread("program");
    const int result = program();
    MainThread& m = mainThread();
    std::unique_lock lock(m.mutex);
    if (m.body != nullptr) {
        // The window is still open, and only the program closes it: the
        // process ends here, without destroying the static objects that the
        // window thread still uses.
        lock.unlock();
        std::fflush(nullptr);
        std::_Exit(result);
    }
    m.result = result;
    m.programEnded = true;
    m.changed.notify_all();
}

// The main thread's work until the program ends: the jobs and the window
// thread's body, in the order they come.
void serve(MainThread& m)
{
    std::unique_lock lock(m.mutex);
    for (;;) {
        m.changed.wait(lock,
                       [&] { return m.job != nullptr || m.body != nullptr || m.programEnded; });
        if (m.job != nullptr) {
            const std::function<void()>& job = *m.job;
            lock.unlock();
            job();
            lock.lock();
            m.job = nullptr;
            ++m.jobsDone;
            m.changed.notify_all();
        } else if (m.body != nullptr) {
            void (*body)() = m.body;
            lock.unlock();
            body();
            lock.lock();
            m.body = nullptr;
            m.changed.notify_all();
        } else {
            return;
        }
    }
}

} // namespace

bool startProgramThread(int (*program)())
{
    MainThread& m = mainThread();
    {
        std::lock_guard lock(m.mutex);
        m.id = std::this_thread::get_id();
        m.programEnded = false;
    }
    // Started while this is the only thread: the C library takes no lock on
    // its streams then, for every character the window system's start-up
    // reads. The program's own start finds it started, or gets its error.
    std::string error;
    startWindowSystem(error);
    std::lock_guard lock(m.mutex);
    try {
        m.programThread = std::thread(runProgramThread, program);
    } catch (const std::system_error&) {
        return false; // the program runs on the main thread, the window beside it
    }
    m.serving = true;
    return true;
}

int serveWindowSystem()
{
    MainThread& m = mainThread();
    serve(m);
    m.programThread.join();
    {
        std::lock_guard lock(m.mutex);
        m.serving = false;
    }
    stopWindowSystem();
    return m.result;
}

void runOnMainThread(const std::function<void()>& job)
{
    MainThread& m = mainThread();
    std::unique_lock lock(m.mutex);
    if (!m.serving || std::this_thread::get_id() == m.id) {
        lock.unlock();
        job();
        return;
    }
    m.changed.wait(lock, [&] { return m.job == nullptr; });
    m.job = &job;
    const long ticket = m.jobsDone + 1;
    m.changed.notify_all();
    m.changed.wait(lock, [&] { return m.jobsDone >= ticket; });
}

bool startWindowThread(void (*body)(), std::string& error)
{
    MainThread& m = mainThread();
    std::lock_guard lock(m.mutex);
    if (m.body != nullptr || m.ownThread.joinable()) {
        error = "the window thread runs already";
        return false;
    }
    if (m.serving && std::this_thread::get_id() != m.id) {
        m.body = body;
        m.changed.notify_all();
        return true;
    }
    try {
        m.ownThread = std::thread(body);
    } catch (const std::system_error& e) {
        error = std::string("the window thread could not start: ") + e.what();
        return false;
    }
    return true;
}

void joinWindowThread()
{
    MainThread& m = mainThread();
    std::unique_lock lock(m.mutex);
    m.changed.wait(lock, [&] { return m.body == nullptr; });
    std::thread own = std::move(m.ownThread);
    lock.unlock();
    if (own.joinable()) {
        own.join();
    }
}
