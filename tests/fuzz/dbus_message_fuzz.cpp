// Bytes from the accessibility bus: whatever decodes as a message is answered
// as a screen reader's call would be, and the reply must decode in turn. The
// reader never reads past the bytes (the sanitizers check), and a message's
// size is what decoding accepts.
#include "platform/atspi.h"
#include "platform/dbus_wire.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

AtspiTree& tree()
{
    static AtspiTree made = [] {
        ScreenText screen;
        screen.columns = 8;
        screen.rows = 3;
        screen.cells = U"Welcome Choose  *****  ";
        screen.cells.resize(24, U' ');
        screen.colours.assign(24, 0xFF0000);
        screen.caretRow = 2;
        screen.caretColumn = 5;
        AtspiTree t;
        t.busName = ":1.2";
        t.frameName = "Velmarrow";
        t.text = accessibleText(screen, 0);
        return t;
    }();
    return made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t declared = dbusMessageSize(data, size);
    DbusMessage message;
    const bool decoded = decodeDbusMessage(data, size, message);
    check(!decoded || declared == size);
    if (!decoded) {
        return 0;
    }
    AtspiTree copy = tree();
    DbusMessage reply;
    if (answerAtspiCall(copy, message, reply)) {
        reply.serial = 1;
        const std::vector<uint8_t> bytes = encodeDbusMessage(reply);
        DbusMessage again;
        check(decodeDbusMessage(bytes.data(), bytes.size(), again));
        check(isReplyTo(again, message.serial));
    }
    return 0;
}
