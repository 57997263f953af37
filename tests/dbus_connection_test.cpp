// The D-Bus connection against a bus of the test's own on a unix socket: the
// login with Hello and a first call in one write, replies in another order
// than the calls and among other messages, a refused login, a bus that never
// answers while the thread is told to stop, and where the session bus is
// found.
#include "platform/dbus_connection.h"
#include "tests/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// One connection accepted on a socket in a folder of the test's; the script
// runs on a thread of its own with the accepted socket.
class FakeBus {
  public:
    // Binds and listens before the thread starts, so a client can connect as soon as the
    // constructor returns; its connection waits in the backlog until the thread accepts it. Only
    // one client is served.
    explicit FakeBus(std::function<void(int)> script) : script_(std::move(script))
    {
        path_ = (folder_.path / "bus").string();
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un name{};
        name.sun_family = AF_UNIX;
        // The copy leaves out the last byte of sun_path, which the value-initialization made 0, so
        // the name stays terminated.
        path_.copy(name.sun_path, sizeof name.sun_path - 1);
        EXPECT_EQ(bind(listener_, reinterpret_cast<const sockaddr*>(&name), sizeof name), 0);
        EXPECT_EQ(listen(listener_, 1), 0);
        thread_ = std::thread([this] {
            const int client = accept(listener_, nullptr, nullptr);
            // A negative descriptor means the listener was shut down before a client came; the
            // script is then skipped.
            if (client >= 0) {
                script_(client);
                close(client);
            }
        });
    }
    // The shutdown wakes a thread still blocked in accept, which the join would otherwise wait for
    // without end. A script already running is not interrupted: it has to end by itself, through
    // its client closing or a signal from the test. The listener is closed only after the join,
    // while no thread uses it.
    ~FakeBus()
    {
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }
    std::string address() const { return "unix:path=" + path_; }

  private:
    TempFolder folder_;
    std::string path_;
    int listener_ = -1;
    std::function<void(int)> script_;
    std::thread thread_;
};

// Takes one byte at a time so that nothing after the CR LF leaves the socket: the messages sent
// together with BEGIN must still be there for readMessage. The line keeps its CR LF; if the peer
// closes or recv fails, what has come so far is returned.
std::string readLine(int fd)
{
    std::string line;
    char c = 0;
    while (recv(fd, &c, 1, 0) == 1) {
        line += c;
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
            break;
        }
    }
    return line;
}

// With MSG_NOSIGNAL a client that has already gone gives a failed assertion here instead of a
// SIGPIPE that would end the test program. The assertion leaves only this helper; the caller goes
// on.
void sendText(int fd, const std::string& text)
{
    ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// The message is a copy, so the serial set here does not reach the caller's. This is the bus's own
// serial, apart from the call serial that a reply answers.
void sendMessage(int fd, DbusMessage message, uint32_t serial)
{
    message.serial = serial;
    const std::vector<uint8_t> bytes = encodeDbusMessage(message);
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

// Exactly one message: its fixed header first, then the rest it announces,
// so that what follows stays in the socket.
std::optional<DbusMessage> readMessage(int fd)
{
    // The first 16 bytes are enough for dbusMessageSize to tell the whole length. MSG_WAITALL
    // waits for all of them, so a smaller count means the client closed or the read failed.
    std::vector<uint8_t> bytes(16);
    if (recv(fd, bytes.data(), bytes.size(), MSG_WAITALL) != 16) {
        return std::nullopt;
    }
    const size_t size = dbusMessageSize(bytes.data(), bytes.size());
    // Sizes that cannot be right are refused before the buffer is resized to them: 0 stands for
    // too few bytes, SIZE_MAX for a message too large.
    if (size < 16 || size == SIZE_MAX) {
        return std::nullopt;
    }
    bytes.resize(size);
    const auto rest = static_cast<ssize_t>(size - 16);
    if (rest > 0 && recv(fd, bytes.data() + 16, size - 16, MSG_WAITALL) != rest) {
        return std::nullopt;
    }
    DbusMessage message;
    if (!decodeDbusMessage(bytes.data(), size, message)) {
        return std::nullopt;
    }
    return message;
}

// The login as a bus takes it; the Hello call that follows.
DbusMessage login(int fd)
{
    const std::string auth = readLine(fd);
    // The line starts with a 0 byte, so the expected text needs its length given: 1 for the 0 and
    // 14 for the words and blanks. Built from the literal alone it would be empty.
    EXPECT_EQ(auth.substr(0, 15), std::string("\0AUTH EXTERNAL ", 15));
    sendText(fd, "OK 0123456789abcdef0123456789abcdef\r\n");
    EXPECT_EQ(readLine(fd), "BEGIN\r\n");
    const std::optional<DbusMessage> hello = readMessage(fd);
    EXPECT_TRUE(hello.has_value());
    // EXPECT_TRUE does not stop the function, so value_or puts an empty message in place of a
    // missing one and the checks fail without reading an empty optional.
    EXPECT_EQ(hello.value_or(DbusMessage{}).member, "Hello");
    EXPECT_EQ(hello.value_or(DbusMessage{}).destination, "org.freedesktop.DBus");
    return hello.value_or(DbusMessage{});
}

// Answers the given call with one boolean. The signature "b" and the body are set apart from each
// other and must agree, or the client could not read the value.
DbusMessage returning(const DbusMessage& call, bool value)
{
    DbusMessage reply = methodReturn(call, "b");
    DbusWriter body;
    body.boolean(value);
    reply.body = body.bytes;
    return reply;
}

// The bus sends a signal, the reply to GetAll and only then the reply to Hello, so opening the
// connection has to keep two messages that it is not waiting for. GetAll is answered with true and
// GetAddress with false, which shows whether a reply reached the wrong call.
TEST(DbusConnection, TheFirstCallGoesWithTheLoginAndRepliesMayComeInAnyOrder)
{
    FakeBus bus([](int fd) {
        const DbusMessage hello = login(fd);
        // Read before anything is answered: it came in the login's write.
        const std::optional<DbusMessage> first = readMessage(fd);
        // A failed assertion returns from the script only; FakeBus then closes the socket, so the
        // client sees the end of the connection.
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->member, "GetAll");
        DbusMessage signal;
        signal.type = DbusMessageType::Signal;
        signal.path = "/org/a11y/bus";
        signal.interface = "org.freedesktop.DBus.Properties";
        signal.member = "PropertiesChanged";
        sendMessage(fd, signal, 2);
        sendMessage(fd, returning(*first, true), 3);
        DbusMessage welcome = methodReturn(hello, "s");
        DbusWriter body;
        body.string(":1.42");
        welcome.body = body.bytes;
        sendMessage(fd, welcome, 4);
        const std::optional<DbusMessage> second = readMessage(fd);
        ASSERT_TRUE(second.has_value());
        sendMessage(fd, returning(*second, false), 5);
        readMessage(fd); // until the client closes
    });
    // Opening gives these calls their serials, which is why the vector is passed by pointer and
    // first[0].serial is read afterwards.
    std::vector<DbusMessage> first(1,
                                   dbusMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                                  "org.freedesktop.DBus.Properties", "GetAll", ""));
    DbusConnection connection;
    ASSERT_TRUE(
        openDbusConnection(connection, "unix:path=/nonexistent;" + bus.address(), 10000, &first))
        << "the first address that answers is taken";
    EXPECT_EQ(connection.uniqueName, ":1.42");
    DbusMessage reply;
    // This reply came before the one to Hello, so it is found among the messages kept while
    // opening.
    ASSERT_TRUE(awaitDbusReply(connection, first[0].serial, reply, 10000));
    EXPECT_EQ(reply.type, DbusMessageType::MethodReturn);
    EXPECT_TRUE(bodyReader(reply).boolean());
    DbusMessage call =
        dbusMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", "");
    ASSERT_TRUE(callDbus(connection, call, reply, 10000));
    EXPECT_FALSE(bodyReader(reply).boolean());
    DbusMessage other;
    ASSERT_TRUE(takeDbusMessage(connection, other)) << "the signal among the replies is kept";
    EXPECT_EQ(other.member, "PropertiesChanged");
    // Both replies went to those who waited for them, so the signal was the only message left to
    // take.
    EXPECT_FALSE(takeDbusMessage(connection, other));
    // Closing also ends the script's last readMessage, which the destructor of the bus waits for.
    closeDbusConnection(connection);
    EXPECT_EQ(connection.fd, -1);
}

// The script returns right after its refusal, so the socket is closed from the bus's side too. The
// client must report failure and leave its descriptor at -1.
TEST(DbusConnection, ARefusedLoginLeavesNothingOpen)
{
    FakeBus bus([](int fd) {
        readLine(fd);
        sendText(fd, "REJECTED EXTERNAL\r\n");
    });
    DbusConnection connection;
    EXPECT_FALSE(openDbusConnection(connection, bus.address(), 10000));
    EXPECT_EQ(connection.fd, -1);
}

// Two pipes steer the test: a byte in stop ends the client's wait, a byte in done lets the script
// return. The inner block destroys the bus, and so joins its thread, before the pipes are closed.
TEST(DbusConnection, ABusThatNeverAnswersIsLeftAtOnceWhenTheThreadIsToStop)
{
    int stop[2] = {-1, -1};
    int done[2] = {-1, -1};
    ASSERT_EQ(pipe(stop), 0);
    ASSERT_EQ(pipe(done), 0);
    {
        FakeBus bus([&done](int) {
            // Answers nothing and keeps the connection open until the client gave up.
            char byte = 0;
            // Only an interrupted read is tried again; a byte, the end of the pipe or another
            // error lets the script finish.
            while (read(done[0], &byte, 1) < 0 && errno == EINTR) {
            }
        });
        // Written before the connection is opened, so the stop descriptor is readable from the
        // start and no second thread has to time the stop.
        EXPECT_EQ(write(stop[1], "x", 1), 1);
        setDbusStopDescriptor(stop[0]);
        DbusConnection connection;
        const auto start = std::chrono::steady_clock::now();
        // A minute's time-out: only the stop can end the wait this soon.
        EXPECT_FALSE(openDbusConnection(connection, bus.address(), 60000));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        // The descriptor is set apart from any connection and would outlast this one, so it is
        // taken back before the pipe closes.
        setDbusStopDescriptor(-1);
        // Has to come before the block ends: the destructor of the bus joins a thread that waits
        // for this byte.
        EXPECT_EQ(write(done[1], "x", 1), 1);
    }
    for (const int fd : {stop[0], stop[1], done[0], done[1]}) {
        close(fd);
    }
}

TEST(DbusConnection, TheSessionBusIsTheVariableElseTheUsersSocket)
{
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied at once, because the setenv and unsetenv calls below may invalidate the pointer that
    // getenv returned.
    const std::string savedAddress = saved != nullptr ? saved : "";
    const char* savedRuntime = std::getenv("XDG_RUNTIME_DIR");
    const std::string runtimeValue = savedRuntime != nullptr ? savedRuntime : "";
    TempFolder runtime;

    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/somewhere", 1);
    EXPECT_EQ(sessionBusAddress(), "unix:path=/somewhere");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // With the first variable unset, the answer depends on this folder alone; it holds no bus
    // socket yet, so the address is empty.
    setenv("XDG_RUNTIME_DIR", runtime.path.string().c_str(), 1);
    EXPECT_EQ(sessionBusAddress(), "") << "no socket there";
    {
        const std::string path = (runtime.path / "bus").string();
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un name{};
        name.sun_family = AF_UNIX;
        path.copy(name.sun_path, sizeof name.sun_path - 1);
        // Binding creates the socket file, and nothing listens on it: the address is expected from
        // the file being there, not from a connection that succeeds.
        ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&name), sizeof name), 0);
        EXPECT_EQ(sessionBusAddress(), "unix:path=" + path);
        close(fd);
    }

    // The variable is unset by now, so only a value it had before needs work. XDG_RUNTIME_DIR was
    // overwritten and needs both branches.
    if (saved != nullptr) {
        setenv("DBUS_SESSION_BUS_ADDRESS", savedAddress.c_str(), 1);
    }
    if (savedRuntime != nullptr) {
        setenv("XDG_RUNTIME_DIR", runtimeValue.c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
}

} // namespace
