// The page's key-downs through the shared key map: every key the program
// reads on the desktop gives the same code in a browser.
#include "console/console.h"
#include "console/keymap.h"
#include "console/screen.h"
#include "platform/web_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Sends made-up browser key-downs through translateBrowserKeyDown and queueKeysForEvent, then
// compares what reached the console's key queue with the expected codes. press takes one key along
// that whole path, and a table of rows feeds it the ordinary keys, while the later tests look at
// Alt+Enter, auto-repeat and the command key. The queue is shared and outlives a press, so press
// empties it first and drains it again for its result.
std::vector<std::string> pollAll()
{
    std::vector<std::string> keys;
    while (keyWaiting()) {
        keys.push_back(pollKey());
    }
    return keys;
}

struct Held {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
};

// What one browser key-down queues, and whether the page keeps it from the
// browser.
struct Outcome {
    std::vector<std::string> keys;
    bool taken = false;
    int fullScreenSwitches = 0;
};

// Hands back three results, since a key may be taken from the browser and still queue nothing, as
// Shift alone does.
Outcome press(std::string_view code, std::string_view key, Held held = {}, bool repeat = false)
{
    pollAll();
    BrowserKeyDown down;
    down.code = code;
    down.key = key;
    down.shift = held.shift;
    down.ctrl = held.ctrl;
    down.alt = held.alt;
    down.repeat = repeat;
    std::vector<PlatformEvent> events;
    Outcome outcome;
    outcome.taken = translateBrowserKeyDown(down, events);
    {
        // Events are queued under the screen lock, as in the window thread's pass; the block ends
        // before pollAll reads the queue.
        std::lock_guard lock(screen().lock);
        for (const PlatformEvent& event : events) {
            outcome.fullScreenSwitches += event.type == PlatformEventType::FullScreenToggle;
            // Full-screen toggles go through here too, so one that wrongly queued a key would show
            // up in keys. The true stands for an active window.
            queueKeysForEvent(event, true);
        }
    }
    outcome.keys = pollAll();
    return outcome;
}

// An extended key is a single queue entry of two bytes: extended(0x48), for Up, is FF 48, not two
// separate keys.
std::string extended(int secondByte)
{
    return {'\xFF', static_cast<char>(secondByte)};
}

std::string byte(int code)
{
    return std::string(1, static_cast<char>(code));
}

const Held shift{true, false, false};
const Held ctrl{false, true, false};
const Held alt{false, false, true};
const Held ctrlAlt{false, true, true};

// An empty expected list means that the key types nothing; the table test still requires it to be
// taken.
struct Row {
    const char* what;
    std::string_view code;
    std::string_view key;
    Held held;
    std::vector<std::string> expected;
};

TEST(WebKeys, BrowserKeysGiveTheDesktopCodes)
{
    // code is the key's position and key is what the layout makes of it. Alt goes by position, so
    // KeyQ gives 0x10 whether key is "q" or "a". Ctrl goes by the letter: h, the eighth, gives 8.
    // With Ctrl+Alt, key decides: "m" counts as Alt's, "@" is typed as AltGr's character, and a
    // plain "2" gives nothing. Characters arrive as UTF-8 and leave as one code page 437 byte, so
    // C3 A9 becomes 82.
    const Row rows[] = {
        {"a letter", "KeyA", "a", {}, {"a"}},
        {"a capital", "KeyA", "A", shift, {"A"}},
        {"a digit", "Digit1", "1", {}, {"1"}},
        {"the space bar", "Space", " ", {}, {" "}},
        {"a shifted digit", "Digit3", "#", shift, {"#"}},
        {"Ctrl with a letter", "KeyH", "h", ctrl, {byte(8)}},
        {"Ctrl with a capital", "KeyA", "A", Held{true, true, false}, {byte(1)}},
        {"Alt with a letter goes by position", "KeyQ", "q", alt, {extended(0x10)}},
        {"Alt with the AZERTY A key (Q's place)", "KeyQ", "a", alt, {extended(0x10)}},
        {"Ctrl+Alt with a letter is Alt's", "KeyM", "m", ctrlAlt, {extended(0x32)}},
        {"AltGr as Windows reports it", "KeyQ", "@", ctrlAlt, {"@"}},
        {"AltGr on a digit key", "Digit2", "\xC2\xB2", ctrlAlt, {byte(0xFD)}},
        {"Ctrl+Alt with a digit types nothing", "Digit2", "2", ctrlAlt, {}},
        {"an accented letter", "Digit2", "\xC3\xA9", {}, {byte(0x82)}},
        {"the pound sign", "Digit3", "\xC2\xA3", shift, {byte(0x9C)}},
        {"a character code page 437 lacks", "KeyE", "\xE2\x82\xAC", ctrlAlt, {"?"}},
        {"Up", "ArrowUp", "ArrowUp", {}, {extended(0x48)}},
        {"Ctrl+Left", "ArrowLeft", "ArrowLeft", ctrl, {extended(0x73)}},
        {"Alt+Down", "ArrowDown", "ArrowDown", alt, {extended(0xA0)}},
        {"Home", "Home", "Home", {}, {extended(0x47)}},
        {"Ctrl+End", "End", "End", ctrl, {extended(0x75)}},
        {"Page Down", "PageDown", "PageDown", {}, {extended(0x51)}},
        {"Insert", "Insert", "Insert", {}, {extended(0x52)}},
        {"Delete", "Delete", "Delete", {}, {extended(0x53)}},
        {"F1", "F1", "F1", {}, {extended(0x3B)}},
        {"Shift+F10", "F10", "F10", shift, {extended(0x5D)}},
        {"F11", "F11", "F11", {}, {extended(0x85)}},
        {"Ctrl+F12", "F12", "F12", ctrl, {extended(0x8A)}},
        {"Alt+F4, the close key", "F4", "F4", alt, {extended(0x6B)}},
        {"Enter", "Enter", "Enter", {}, {byte(13)}},
        {"Ctrl+Enter", "Enter", "Enter", ctrl, {byte(10)}},
        {"the keypad's Enter", "NumpadEnter", "Enter", {}, {byte(13)}},
        {"Esc", "Escape", "Escape", {}, {byte(27)}},
        {"Tab", "Tab", "Tab", {}, {byte(9)}},
        {"Backspace", "Backspace", "Backspace", {}, {byte(8)}},
        {"Ctrl+Backspace", "Backspace", "Backspace", ctrl, {byte(127)}},
        {"a keypad digit with Num Lock on", "Numpad1", "1", {}, {"1"}},
        {"the keypad's 1 with Num Lock off", "Numpad1", "End", {}, {extended(0x4F)}},
        {"the keypad's 8 with Num Lock off and Ctrl", "Numpad8", "ArrowUp", ctrl, {extended(0x8D)}},
        {"the keypad's point with Num Lock off", "NumpadDecimal", "Delete", {}, {extended(0x53)}},
        {"the keypad's 5 with Num Lock off", "Numpad5", "Clear", {}, {}},
        {"Shift alone", "ShiftLeft", "Shift", shift, {}},
        {"Caps Lock", "CapsLock", "CapsLock", {}, {}},
        {"a dead key", "BracketLeft", "Dead", {}, {}},
    };
    for (const Row& row : rows) {
        const Outcome outcome = press(row.code, row.key, row.held);
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and row.what
        // names the one that failed.
        EXPECT_EQ(outcome.keys, row.expected) << row.what;
        EXPECT_TRUE(outcome.taken) << row.what << ": the browser must not act on it";
        EXPECT_EQ(outcome.fullScreenSwitches, 0) << row.what;
    }
}

TEST(WebKeys, AltEnterSwitchesFullScreenOncePerPressAndQueuesNothing)
{
    const Outcome first = press("Enter", "Enter", alt);
    EXPECT_EQ(first.fullScreenSwitches, 1);
    EXPECT_TRUE(first.keys.empty());
    // The repeat flag marks a key still held down. If repeats switched too, holding Alt+Enter
    // would flip the window back and forth. This press also covers the keypad's Enter.
    const Outcome held = press("NumpadEnter", "Enter", alt, true);
    EXPECT_EQ(held.fullScreenSwitches, 0);
    EXPECT_TRUE(held.keys.empty());
}

TEST(WebKeys, AutoRepeatQueuesEachTimeAndCommandKeysAreTheBrowsers)
{
    EXPECT_EQ(press("KeyX", "x", {}, true).keys, std::vector<std::string>{"x"});
    EXPECT_EQ(press("ArrowRight", "ArrowRight", {}, true).keys,
              std::vector<std::string>{extended(0x4D)});

    // Held has no command key, so this key-down is built by hand. A false result leaves the key to
    // the browser, and no event may be produced for it.
    BrowserKeyDown command;
    command.code = "KeyC";
    command.key = "c";
    command.meta = true;
    std::vector<PlatformEvent> events;
    EXPECT_FALSE(translateBrowserKeyDown(command, events));
    EXPECT_TRUE(events.empty());
}

} // namespace
