// The accessibility bus thread: it looks once whether assistive technology is
// active and ends at once when it is not; otherwise it connects, registers
// the application and then sleeps in poll() on the bus and on a pipe that the
// window side writes to when it hands over a new text, title or focus.
// Nothing here touches the console's lock: the console copies its text out
// under that lock and hands the copy over, and every call from a reader is
// answered from the copy this thread holds.
#include "platform/screen_reader.h"

#include "platform/dbus_connection.h"
#include "platform/platform.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#ifndef VELMARROW_VERSION
#define VELMARROW_VERSION ""
#endif

namespace {

// The session bus and the accessibility bus answer within milliseconds; a
// bus that takes longer is treated as absent, and only this thread waits.
constexpr int connectTimeoutMs = 2000;
constexpr int sendTimeoutMs = 1000;

constexpr char a11yBusName[] = "org.a11y.Bus";
constexpr char a11yBusPath[] = "/org/a11y/bus";
// Calls that must not start a service that is not running.
constexpr uint8_t noAutoStart = 0x2;

// What the window side hands over, taken by the bus thread.
struct Handoff {
    std::mutex lock;
    bool stop = false;
    bool textPending = false;
    ScreenText text;
    bool titlePending = false;
    std::string title;
    bool focusPending = false;
    bool active = false;
    bool geometryPending = false;
    WindowGeometry geometry;
};

// A reader started after the window looked is found when the window next
// gains the focus, at most this often.
constexpr auto lookAgainAfter = std::chrono::seconds(3);
// The look runs on the window's thread, which may wait this long at most for
// the session bus; one that takes longer is taken as one that cannot say.
constexpr int lookTimeoutMs = 250;

struct Service {
    std::thread thread;
    bool framePresented = false; // the window has shown its first picture
    bool looked = false;
    std::chrono::steady_clock::time_point lookedAt{};
    // Written once to stop the thread: it ends every wait of the bus code.
    int stopRead = -1;
    int stopWrite = -1;
    std::atomic<bool> ended{true}; // no serving thread runs
    void* xDisplay = nullptr;      // the window's, on X11
    int wakeRead = -1;
    int wakeWrite = -1;
    std::atomic<bool> listening{false};
    Handoff handoff;
};

Service service;

void wakeService()
{
    if (service.wakeWrite >= 0) {
        const char byte = 1;
        // A full pipe already holds a wake-up.
        [[maybe_unused]] const ssize_t written = write(service.wakeWrite, &byte, 1);
    }
}

void drainWakeups()
{
    char bytes[64];
    while (read(service.wakeRead, bytes, sizeof bytes) > 0) {
    }
}

enum class Status : uint8_t { Unknown, Enabled, Disabled };

// org.a11y.Status's IsEnabled and ScreenReaderEnabled, from a GetAll reply.
Status statusOf(const DbusMessage& reply)
{
    if (reply.type != DbusMessageType::MethodReturn || reply.signature != "a{sv}") {
        return Status::Unknown;
    }
    DbusReader in = bodyReader(reply);
    const size_t end = in.beginArray(8);
    bool enabled = false;
    bool found = false;
    while (!in.failed && in.position < end) {
        in.align(8);
        const std::string name = in.string();
        const std::string type = in.signature();
        if (type == "b" && (name == "IsEnabled" || name == "ScreenReaderEnabled")) {
            found = true;
            enabled = in.boolean() || enabled;
        } else {
            size_t k = 0;
            in.skipValue(type, k);
        }
    }
    if (in.failed || !found) {
        return Status::Unknown;
    }
    return enabled ? Status::Enabled : Status::Disabled;
}

// Asks the session bus; the address when assistive technology is active
// there, and whether the session bus could tell at all. timeoutMs bounds
// the whole exchange, not each of its steps.
std::string askSessionBus(int timeoutMs, Status& status)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    status = Status::Unknown;
    const std::string address = sessionBusAddress();
    if (address.empty()) {
        return {};
    }
    // The question goes with the login: one round trip when nothing is active.
    std::vector<DbusMessage> question(
        1,
        dbusMethodCall(a11yBusName, a11yBusPath, "org.freedesktop.DBus.Properties", "GetAll", "s"));
    question[0].flags = noAutoStart;
    DbusWriter body;
    body.string("org.a11y.Status");
    question[0].body = std::move(body.bytes);
    DbusConnection session;
    if (!openDbusConnection(session, address, msLeft(deadline), &question)) {
        return {};
    }
    DbusMessage reply;
    std::string busAddress;
    if (awaitDbusReply(session, question[0].serial, reply, msLeft(deadline))) {
        status = statusOf(reply);
    }
    if (status == Status::Enabled) {
        DbusMessage ask =
            dbusMethodCall(a11yBusName, a11yBusPath, "org.a11y.Bus", "GetAddress", "");
        ask.flags = noAutoStart;
        if (callDbus(session, ask, reply, msLeft(deadline))) {
            busAddress = stringReplyOf(reply);
        }
    }
    closeDbusConnection(session);
    return busAddress;
}

// The AT_SPI_BUS property of the X root window, asked over the window's own
// display connection through the libX11 that SDL has loaded: a second
// connection would cost more memory than the whole check. Xlib is thread-safe
// here (SDL calls XInitThreads, and libX11 1.8 does so itself), and the
// display is locked for the two requests.
std::string askXRootWindow(void* display)
{
    void* x11 = display != nullptr ? dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD) : nullptr;
    if (x11 == nullptr) {
        return {};
    }
    using InternAtom = unsigned long (*)(void*, const char*, int);
    using DefaultRoot = unsigned long (*)(void*);
    using GetWindowProperty =
        int (*)(void*, unsigned long, unsigned long, long, long, int, unsigned long, unsigned long*,
                int*, unsigned long*, unsigned long*, unsigned char**);
    using Free = int (*)(void*);
    using Lock = void (*)(void*);
    auto* intern = reinterpret_cast<InternAtom>(dlsym(x11, "XInternAtom"));
    auto* root = reinterpret_cast<DefaultRoot>(dlsym(x11, "XDefaultRootWindow"));
    auto* property = reinterpret_cast<GetWindowProperty>(dlsym(x11, "XGetWindowProperty"));
    auto* release = reinterpret_cast<Free>(dlsym(x11, "XFree"));
    auto* lock = reinterpret_cast<Lock>(dlsym(x11, "XLockDisplay"));
    auto* unlock = reinterpret_cast<Lock>(dlsym(x11, "XUnlockDisplay"));
    std::string address;
    if (intern != nullptr && root != nullptr && property != nullptr && release != nullptr &&
        lock != nullptr && unlock != nullptr) {
        lock(display);
        // Only if it exists: an atom that nobody made names no property.
        const unsigned long atom = intern(display, "AT_SPI_BUS", 1);
        constexpr unsigned long stringAtom = 31; // XA_STRING
        unsigned long type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* value = nullptr;
        if (atom != 0 &&
            property(display, root(display), atom, 0, 1024, 0, stringAtom, &type, &format, &count,
                     &after, &value) == 0 &&
            value != nullptr) {
            if (type == stringAtom && format == 8) {
                address.assign(reinterpret_cast<const char*>(value), count);
            }
            release(value);
        }
        unlock(display);
    }
    dlclose(x11);
    return address;
}

void send(DbusConnection& bus, DbusMessage message)
{
    sendDbusMessage(bus, message, sendTimeoutMs);
}

// Applies what the window side handed over and sends its events.
void applyHandoff(AtspiTree& tree, DbusConnection& bus, ScreenText& text)
{
    bool textPending = false;
    bool titlePending = false;
    bool focusPending = false;
    std::string title;
    bool active = false;
    {
        std::lock_guard lock(service.handoff.lock);
        Handoff& h = service.handoff;
        if (h.textPending) {
            std::swap(text, h.text);
            textPending = true;
            h.textPending = false;
        }
        if (h.titlePending) {
            title = h.title;
            titlePending = true;
            h.titlePending = false;
        }
        if (h.focusPending) {
            active = h.active;
            focusPending = true;
            h.focusPending = false;
        }
        if (h.geometryPending) {
            tree.geometry = h.geometry;
            h.geometryPending = false;
        }
    }
    if (titlePending && title != tree.frameName) {
        tree.frameName = title;
        send(bus, frameNameSignal(tree));
    }
    if (textPending) {
        AccessibleText next = accessibleText(text, tree.text.caret);
        const TextEvents events = textEvents(tree.text, next);
        tree.text = std::move(next);
        for (const TextChange& change : events.changes) {
            send(bus, textChangedSignal(change));
        }
        if (events.caretMoved) {
            send(bus, caretMovedSignal(tree.text.caret));
        }
    }
    if (focusPending && active != tree.active) {
        tree.active = active;
        send(bus, frameActiveSignal(active));
        send(bus, windowActivationSignal(tree));
        send(bus, focusChangedSignal(active));
    }
}

void answerCalls(AtspiTree& tree, DbusConnection& bus, uint32_t embedSerial)
{
    DbusMessage message;
    while (takeDbusMessage(bus, message)) {
        if (isReplyTo(message, embedSerial)) {
            takeEmbedReply(tree, message);
            continue;
        }
        DbusMessage reply;
        if (answerAtspiCall(tree, message, reply)) {
            send(bus, std::move(reply));
        }
    }
}

void serve(DbusConnection& bus)
{
    AtspiTree tree;
    tree.busName = bus.uniqueName;
    tree.version = VELMARROW_VERSION;
    {
        std::lock_guard lock(service.handoff.lock);
        tree.frameName = service.handoff.title;
        tree.geometry = service.handoff.geometry;
        service.handoff.titlePending = false;
        service.handoff.geometryPending = false;
    }
    DbusMessage embed = embedCall(tree);
    const uint32_t embedSerial = sendDbusMessage(bus, embed, sendTimeoutMs);
    if (embedSerial == 0) {
        return;
    }
    service.listening = true;
    // The console publishes its text in the next pass of its window thread.
    interruptWindowWait();
    ScreenText text;
    while (bus.fd >= 0) {
        pollfd entries[2] = {{bus.fd, POLLIN, 0}, {service.wakeRead, POLLIN, 0}};
        if (poll(entries, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if ((entries[1].revents & POLLIN) != 0) {
            drainWakeups();
        }
        {
            std::lock_guard lock(service.handoff.lock);
            if (service.handoff.stop) {
                break;
            }
        }
        applyHandoff(tree, bus, text);
        if (entries[0].revents != 0) {
            if (!readDbusInput(bus)) {
                break;
            }
            answerCalls(tree, bus, embedSerial);
        }
    }
    service.listening = false;
}

// The thread that serves a bus found active: connects, registers, serves.
void connectAndServe(const std::string& address)
{
    // Named for the tools that tell the threads apart.
    pthread_setname_np(pthread_self(), "accessibility");
    setDbusStopDescriptor(service.stopRead);
    DbusConnection bus;
    if (openDbusConnection(bus, address, connectTimeoutMs)) {
        serve(bus);
    }
    closeDbusConnection(bus);
    service.ended = true;
}

// Where the accessibility bus is, when assistive technology is active: asked
// of the session bus (org.a11y.Status, then org.a11y.Bus.GetAddress), else
// taken from the X root window's AT_SPI_BUS property (over xDisplay, when not
// null) when the session bus cannot say; empty when nothing is active. Never
// starts a service.
std::string findAccessibilityBus(int timeoutMs, void* xDisplay)
{
    Status status = Status::Unknown;
    std::string address = askSessionBus(timeoutMs, status);
    if (address.empty() && status != Status::Disabled) {
        address = askXRootWindow(xDisplay);
    }
    return address;
}

// Looks now, on the window's thread, and starts the serving thread when
// something is active. No thread is made to find that nothing is: a thread,
// even one that only ends, costs more memory than the look.
void look()
{
    service.looked = true;
    service.lookedAt = std::chrono::steady_clock::now();
    const std::string address = findAccessibilityBus(lookTimeoutMs, service.xDisplay);
    if (address.empty()) {
        return;
    }
    if (service.thread.joinable()) {
        service.thread.join(); // one that has ended
    }
    drainWakeups();
    service.ended = false;
    try {
        service.thread = std::thread(connectAndServe, address);
    } catch (const std::system_error&) {
        service.ended = true;
    }
}

} // namespace

void startScreenReaderService(const std::string& titleUtf8, const WindowGeometry& geometry,
                              void* xDisplay)
{
    if (service.wakeRead >= 0) {
        return;
    }
    service.xDisplay = xDisplay;
    int wake[2] = {-1, -1};
    int stop[2] = {-1, -1};
    if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        return;
    }
    if (pipe2(stop, O_NONBLOCK | O_CLOEXEC) != 0) {
        close(wake[0]);
        close(wake[1]);
        return;
    }
    service.wakeRead = wake[0];
    service.wakeWrite = wake[1];
    service.stopRead = stop[0];
    service.stopWrite = stop[1];
    {
        std::lock_guard lock(service.handoff.lock);
        Handoff& h = service.handoff;
        h.stop = false;
        h.textPending = false;
        h.titlePending = false;
        h.focusPending = false;
        h.active = false;
        h.geometryPending = false;
        h.title = titleUtf8;
        h.geometry = geometry;
    }
    service.framePresented = false;
    service.looked = false;
}

void noteFramePresented()
{
    service.framePresented = true;
}

void lookForScreenReaderIfDue()
{
    if (service.wakeRead >= 0 && service.framePresented && !service.looked) {
        look();
    }
}

void stopScreenReaderService()
{
    if (service.wakeRead < 0) {
        return;
    }
    {
        std::lock_guard lock(service.handoff.lock);
        service.handoff.stop = true;
    }
    wakeService();
    // A look still waiting for a bus ends at once.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(service.stopWrite, &byte, 1);
    if (service.thread.joinable()) {
        service.thread.join();
    }
    service.listening = false;
    service.ended = true;
    service.xDisplay = nullptr;
    for (int* fd : {&service.wakeRead, &service.wakeWrite, &service.stopRead, &service.stopWrite}) {
        close(*fd);
        *fd = -1;
    }
}

void noteScreenReaderTitle(const std::string& titleUtf8)
{
    {
        std::lock_guard lock(service.handoff.lock);
        service.handoff.title = titleUtf8;
        service.handoff.titlePending = true;
    }
    if (service.listening) {
        wakeService();
    }
}

void noteScreenReaderFocus(bool active)
{
    {
        std::lock_guard lock(service.handoff.lock);
        service.handoff.active = active;
        service.handoff.focusPending = true;
    }
    if (service.listening) {
        wakeService();
    } else if (active && service.looked && service.ended && service.wakeRead >= 0 &&
               std::chrono::steady_clock::now() - service.lookedAt >= lookAgainAfter) {
        // Nothing was active at the last look: a screen reader started since
        // is found now that the user comes back to the window.
        look();
    }
}

void noteScreenReaderGeometry(const WindowGeometry& geometry)
{
    {
        std::lock_guard lock(service.handoff.lock);
        service.handoff.geometry = geometry;
        service.handoff.geometryPending = true;
    }
    if (service.listening) {
        wakeService();
    }
}

bool screenReaderListening()
{
    return service.listening.load();
}

void publishScreenText(const ScreenText& text)
{
    if (!service.listening) {
        return;
    }
    {
        std::lock_guard lock(service.handoff.lock);
        service.handoff.text = text;
        service.handoff.textPending = true;
    }
    wakeService();
}
