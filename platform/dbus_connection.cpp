// The D-Bus connection over a unix socket.
#include "platform/dbus_connection.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Bounds the bytes kept of the login answer, its carriage return included; a server that sends
// this many without ending the line fails the login.
constexpr size_t authLineLimit = 512;
constexpr size_t readChunk = 16 * 1024;

// Kept per thread, so that stopping one thread does not end another's waits. waitFor looks at it
// on each pass and leaves it out of the poll while it is negative.
thread_local int stopDescriptor = -1;

// The list that openDbusConnection walks when its caller passes no first calls. The conditional
// there needs an object to refer to, hence a static one; since it is shared, nothing may be added
// to it.
std::vector<DbusMessage>& noCalls()
{
    static std::vector<DbusMessage> none;
    return none;
}

// Waits until the socket is ready for events; false on a time-out, an error
// or a stop.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd entries[2] = {{fd, events, 0}, {stopDescriptor, POLLIN, 0}};
        // The time left is worked out anew on each pass, so a wait interrupted by signals still
        // ends at the same deadline. Once that has passed, poll gets 0 and merely reports what is
        // ready now.
        const int ready = poll(entries, stopDescriptor >= 0 ? 2 : 1, msLeft(deadline));
        if (ready > 0) {
            const short got = entries[0].revents;
            // A stop wins even when the socket is ready too. A hang-up counts as ready, because
            // unread bytes may still be there and the next recv or send reports the end itself.
            return entries[1].revents == 0 && (got & (POLLERR | POLLNVAL)) == 0 &&
                   ((got & events) != 0 || (got & POLLHUP) != 0);
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

// Sends the block in as many pieces as the socket takes, waiting only while its buffer is full.
// After a failure part of a message may have gone out, so the stream cannot be used again; both
// paths that lead here close the socket then.
bool writeAll(int fd, const void* data, size_t size, Clock::time_point deadline)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // Without MSG_NOSIGNAL, writing to a bus that has gone away would raise SIGPIPE and by
        // default end the process; with it, send fails with an error instead.
        const ssize_t written = send(fd, bytes, size, MSG_NOSIGNAL);
        if (written > 0) {
            bytes += written;
            size -= static_cast<size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, deadline)) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

int connectSocket(const DbusSocketAddress& address, Clock::time_point deadline)
{
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    // A path needs a closing zero byte inside sun_path, an abstract name a leading one. On Linux,
    // where sun_path has 108 bytes, a path may thus have up to 107.
    const size_t room = sizeof name.sun_path - (address.abstract ? 1 : 0);
    if (address.path.size() >= room) {
        return -1;
    }
    std::memcpy(name.sun_path + (address.abstract ? 1 : 0), address.path.data(),
                address.path.size());
    // The length marks where an abstract name ends, and a trailing zero would count as part of it.
    // So a path of 8 bytes adds 9 to the offset, with its closing zero, and an abstract name of 3
    // adds 4, with its leading one.
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + (address.abstract ? 1 : 0) +
                               address.path.size() + (address.abstract ? 0 : 1));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&name), length) == 0) {
        return fd;
    }
    if ((errno == EINPROGRESS || errno == EAGAIN) && waitFor(fd, POLLOUT, deadline)) {
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
            return fd;
        }
    }
    close(fd);
    return -1;
}

// Reads the server's one-line answer to the authentication.
bool readAuthLine(int fd, std::string& line, Clock::time_point deadline)
{
    line.clear();
    while (line.size() < authLineLimit) {
        char c = 0;
        // Read byte by byte so as to stop right after the line: what follows may already be the
        // replies to the pipelined messages, which readDbusInput must find in the socket.
        const ssize_t got = recv(fd, &c, 1, 0);
        if (got == 1) {
            if (c == '\n' && !line.empty() && line.back() == '\r') {
                line.pop_back();
                return true;
            }
            line += c;
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLIN, deadline)) {
                return false;
            }
        } else {
            return false;
        }
    }
    return false;
}

// The login, pipelined as the bus allows it: the request, BEGIN and the
// first messages go in one write, and only then is the answer read.
bool authenticate(int fd, const std::vector<uint8_t>& firstMessages, Clock::time_point deadline)
{
    std::string bytes = dbusAuthRequest(static_cast<unsigned long>(getuid()));
    bytes += "BEGIN\r\n";
    bytes.append(firstMessages.begin(), firstMessages.end());
    std::string line;
    return writeAll(fd, bytes.data(), bytes.size(), deadline) && readAuthLine(fd, line, deadline) &&
           dbusAuthAccepted(line);
}

} // namespace

int msLeft(std::chrono::steady_clock::time_point deadline)
{
    // Rounded up, so that a remainder of 0.3 ms gives 1 and not 0; rounding down would make the
    // last wait end before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

void setDbusStopDescriptor(int fd)
{
    stopDescriptor = fd;
}

std::string sessionBusAddress()
{
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        return address;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') {
        return {};
    }
    const std::string path = std::string(runtime) + "/bus";
    struct stat info {};
    // Accepts the path only if it is a socket that belongs to this user, not just any file of that
    // name.
    if (stat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != getuid()) {
        return {};
    }
    return "unix:path=" + path;
}

bool openDbusConnection(DbusConnection& connection, std::string_view address, int timeoutMs,
                        std::vector<DbusMessage>* firstCalls)
{
    closeDbusConnection(connection);
    // One deadline covers all the addresses: a slow first one leaves less time for the next.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (const DbusSocketAddress& socket : parseDbusAddress(address)) {
        const int fd = connectSocket(socket, deadline);
        if (fd < 0) {
            continue;
        }
        DbusMessage hello = dbusMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", "Hello", "");
        hello.serial = 1;
        std::vector<uint8_t> messages = encodeDbusMessage(hello);
        uint32_t serial = 2;
        for (DbusMessage& call : firstCalls != nullptr ? *firstCalls : noCalls()) {
            // Hello has serial 1, so these count from 2, again for each address tried. The
            // caller's messages keep the serials of the last attempt, which are the ones to pass
            // to awaitDbusReply.
            call.serial = serial++;
            const std::vector<uint8_t> bytes = encodeDbusMessage(call);
            messages.insert(messages.end(), bytes.begin(), bytes.end());
        }
        if (!authenticate(fd, messages, deadline)) {
            close(fd);
            continue;
        }
        // From here the connection owns the descriptor, so later failures go through
        // closeDbusConnection; before this, a plain close is enough.
        connection.fd = fd;
        connection.nextSerial = serial;
        DbusMessage reply;
        if (awaitDbusReply(connection, hello.serial, reply, msLeft(deadline))) {
            connection.uniqueName = stringReplyOf(reply);
            if (!connection.uniqueName.empty()) {
                return true;
            }
        }
        closeDbusConnection(connection);
    }
    return false;
}

void closeDbusConnection(DbusConnection& connection)
{
    if (connection.fd >= 0) {
        close(connection.fd);
    }
    // The reset also drops buffered input, untaken messages and the unique name, and a second
    // close finds -1 and does nothing.
    connection = DbusConnection{};
}

uint32_t sendDbusMessage(DbusConnection& connection, DbusMessage& message, int timeoutMs)
{
    if (connection.fd < 0) {
        return 0;
    }
    message.serial = connection.nextSerial++;
    // Serial 0 is invalid in D-Bus and is the failure result here, so the counter skips it on
    // wrapping round: after 4294967295 comes 1.
    if (connection.nextSerial == 0) {
        connection.nextSerial = 1;
    }
    const std::vector<uint8_t> bytes = encodeDbusMessage(message);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!writeAll(connection.fd, bytes.data(), bytes.size(), deadline)) {
        closeDbusConnection(connection);
        return 0;
    }
    return message.serial;
}

bool readDbusInput(DbusConnection& connection)
{
    if (connection.fd < 0) {
        return false;
    }
    uint8_t chunk[readChunk];
    for (;;) {
        const ssize_t got = recv(connection.fd, chunk, sizeof chunk, 0);
        if (got > 0) {
            connection.input.insert(connection.input.end(), chunk, chunk + got);
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        closeDbusConnection(connection);
        return false;
    }
    size_t start = 0;
    while (start < connection.input.size()) {
        const uint8_t* at = connection.input.data() + start;
        const size_t left = connection.input.size() - start;
        const size_t size = dbusMessageSize(at, left);
        if (size == SIZE_MAX) {
            closeDbusConnection(connection);
            return false;
        }
        // The last message is still incomplete: its bytes stay in input until a later read brings
        // the rest.
        if (size == 0 || size > left) {
            break;
        }
        DbusMessage message;
        if (!decodeDbusMessage(at, size, message)) {
            closeDbusConnection(connection);
            return false;
        }
        connection.received.push_back(std::move(message));
        start += size;
    }
    // Removes the decoded messages in one go after the loop, so the remaining bytes are moved down
    // once and not once per message.
    connection.input.erase(connection.input.begin(),
                           connection.input.begin() + static_cast<std::ptrdiff_t>(start));
    return true;
}

bool takeDbusMessage(DbusConnection& connection, DbusMessage& message)
{
    if (connection.received.empty()) {
        return false;
    }
    message = std::move(connection.received.front());
    connection.received.pop_front();
    return true;
}

bool awaitDbusReply(DbusConnection& connection, uint32_t serial, DbusMessage& reply, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The queue is searched before any wait, since an earlier read may have brought the reply
        // already, as with the replies to firstCalls.
        for (auto it = connection.received.begin(); it != connection.received.end(); ++it) {
            if (isReplyTo(*it, serial)) {
                reply = std::move(*it);
                connection.received.erase(it);
                return true;
            }
        }
        if (connection.fd < 0 || !waitFor(connection.fd, POLLIN, deadline) ||
            !readDbusInput(connection)) {
            return false;
        }
    }
}

bool callDbus(DbusConnection& connection, DbusMessage& call, DbusMessage& reply, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const uint32_t serial = sendDbusMessage(connection, call, timeoutMs);
    return serial != 0 && awaitDbusReply(connection, serial, reply, msLeft(deadline));
}
