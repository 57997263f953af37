// A D-Bus connection over a unix socket (POSIX): connect, authenticate, say
// Hello, then send and receive whole messages. Every wait has a time limit,
// so that a bus that stops answering never holds the caller for long.
#pragma once

#include "platform/dbus_wire.h"

#include <chrono>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

struct DbusConnection {
    int fd = -1;
    uint32_t nextSerial = 1;
    std::string uniqueName;
    std::vector<uint8_t> input;       // bytes read, not yet a whole message
    std::deque<DbusMessage> received; // whole messages not yet taken
};

// Every wait of these functions also ends, as a failure, once the descriptor
// becomes readable (a pipe written when the waiting thread is to stop); -1
// for none. For the thread that calls them.
void setDbusStopDescriptor(int fd);

// The milliseconds from now to deadline, 0 once it has passed: for steps
// that share one time limit.
int msLeft(std::chrono::steady_clock::time_point deadline);

// The session bus's address: DBUS_SESSION_BUS_ADDRESS, else the user's bus
// socket in XDG_RUNTIME_DIR; empty when there is neither.
std::string sessionBusAddress();

// Connects to the first address that answers and registers on the bus;
// false, with nothing left open, when none does within timeoutMs. The calls
// in firstCalls (given their serials) go in the same write as the login and
// Hello, so that a short exchange costs one round trip; their replies wait
// for awaitDbusReply.
bool openDbusConnection(DbusConnection& connection, std::string_view address, int timeoutMs,
                        std::vector<DbusMessage>* firstCalls = nullptr);
void closeDbusConnection(DbusConnection& connection);

// Sends a message, giving it the next serial (returned); 0 when the
// connection failed, which then is closed.
uint32_t sendDbusMessage(DbusConnection& connection, DbusMessage& message, int timeoutMs);

// Reads what the socket has without waiting, into whole messages; false when
// the connection ended or sent bytes that are no message (it is closed then).
bool readDbusInput(DbusConnection& connection);
bool takeDbusMessage(DbusConnection& connection, DbusMessage& message);

// Waits for the reply to the call with that serial, keeping other messages
// for takeDbusMessage; false on a time-out or a failed connection.
bool awaitDbusReply(DbusConnection& connection, uint32_t serial, DbusMessage& reply, int timeoutMs);
// Sends a call and waits for its reply, both within timeoutMs.
bool callDbus(DbusConnection& connection, DbusMessage& call, DbusMessage& reply, int timeoutMs);
