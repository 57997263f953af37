// The Windows backend's translation of window messages into platform events.
#ifdef _WIN32

#include "platform/win32_messages.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// lParam of a key message: repeat count, scan code, extended flag, Alt
// context and previous-state (auto-repeat) bits.
LPARAM keyParam(unsigned scanCode, bool extended = false, int repeat = 1, bool alt = false,
                bool autoRepeat = false)
{
    // The repeat count fills the low 16 bits and the scan code the next 8. Keypad Enter,
    // keyParam(0x1C, true), is 0x011C0001, and Alt+F4, keyParam(0x3E, false, 1, true), is
    // 0x203E0001.
    return static_cast<LPARAM>(static_cast<unsigned>(repeat) | (scanCode << 16) |
                               (extended ? 1u << 24 : 0u) | (alt ? 1u << 29 : 0u) |
                               (autoRepeat ? 1u << 30 : 0u));
}

// What one message led to: the outcome tells the window procedure how to go on, and events holds
// what was queued, in order.
struct Translated {
    MessageOutcome outcome = MessageOutcome::PassOn;
    std::vector<PlatformEvent> events;
};

// The translator is the caller's and keeps its state between calls, which tests of activation and
// surrogate pairs need. The queue is new each time, so events holds only what this one message
// produced.
Translated translate(MessageTranslator& translator, UINT message, WPARAM wParam, LPARAM lParam,
                     KeyModifiers modifiers = {})
{
    std::deque<PlatformEvent> queue;
    Translated result;
    result.outcome = translateMessage(translator, message, wParam, lParam, modifiers, queue);
    result.events.assign(queue.begin(), queue.end());
    return result;
}

// For messages that stand alone. Each call starts with a new translator, which the tests expect to
// count as active and to hold no half of a surrogate pair.
Translated translate(UINT message, WPARAM wParam, LPARAM lParam, KeyModifiers modifiers = {})
{
    MessageTranslator translator;
    return translate(translator, message, wParam, lParam, modifiers);
}

// Alt as the separately supplied modifier state. The context bit in lParam is a second,
// independent source, and some cases set only that one.
const KeyModifiers alt{.alt = true};

} // namespace

TEST(Win32Keys, LettersGoByPositionOtherKeysByVirtualKey)
{
    struct Case {
        const char* what;
        WPARAM virtualKey;
        LPARAM lParam;
        Key expected;
    };
    // For letters the scan code decides: 0x10 is Q whichever letter the layout puts there, and
    // 0x27 is no letter position, so an M typed there is Other. A scan code of 0 leaves only the
    // virtual key to go by. Elsewhere the extended flag separates twins: VK_UP at 0x48 is the
    // arrow with it and keypad 8 without it. Injected Page Down has neither code nor flag and must
    // not become keypad 3.
    const Case cases[] = {
        {"US Q", 'Q', keyParam(0x10), Key::Q},
        {"AZERTY: A typed at the Q position", 'A', keyParam(0x10), Key::Q},
        {"AZERTY: Q typed at the A position", 'Q', keyParam(0x1E), Key::A},
        {"M at the bottom row's end", 'M', keyParam(0x32), Key::M},
        {"AZERTY: M at the semicolon position", 'M', keyParam(0x27), Key::Other},
        {"injected letter without a scan code", 'K', keyParam(0), Key::K},
        {"separate Up arrow", VK_UP, keyParam(0x48, true), Key::Up},
        {"keypad 8, Num Lock off", VK_UP, keyParam(0x48), Key::Keypad8},
        {"separate Delete", VK_DELETE, keyParam(0x53, true), Key::Delete},
        {"keypad period, Num Lock off", VK_DELETE, keyParam(0x53), Key::KeypadPeriod},
        {"keypad 5, Num Lock off", VK_CLEAR, keyParam(0x4C), Key::Keypad5},
        {"injected Page Down", VK_NEXT, keyParam(0), Key::PageDown},
        {"keypad 3, Num Lock on", VK_NUMPAD3, keyParam(0x51), Key::Keypad3},
        {"keypad period, Num Lock on", VK_DECIMAL, keyParam(0x53), Key::KeypadPeriod},
        {"main Enter", VK_RETURN, keyParam(0x1C), Key::Enter},
        {"keypad Enter", VK_RETURN, keyParam(0x1C, true), Key::KeypadEnter},
        {"F1", VK_F1, keyParam(0x3B), Key::F1},
        {"F12", VK_F12, keyParam(0x58), Key::F12},
        {"Escape", VK_ESCAPE, keyParam(0x01), Key::Escape},
        {"Tab", VK_TAB, keyParam(0x0F), Key::Tab},
        {"Backspace", VK_BACK, keyParam(0x0E), Key::Backspace},
        {"right Ctrl", VK_CONTROL, keyParam(0x1D, true), Key::Control},
        {"right Shift", VK_SHIFT, keyParam(0x36), Key::Shift},
        {"right Alt", VK_MENU, keyParam(0x38, true), Key::Alt},
        {"Caps Lock", VK_CAPITAL, keyParam(0x3A), Key::CapsLock},
        {"Num Lock", VK_NUMLOCK, keyParam(0x45, true), Key::NumLock},
        {"digit 1", '1', keyParam(0x02), Key::Other},
        {"space", VK_SPACE, keyParam(0x39), Key::Other},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keyFromMessage(c.virtualKey, c.lParam), c.expected) << c.what;
    }
}

TEST(Win32Keys, KeyDownCarriesModifiersAndOneEventPerRepeat)
{
    const KeyModifiers shiftNumLock{.shift = true, .numLock = true};
    // One message with a repeat count of 3 and the previous-state bit set, as a held key gives
    // when the program falls behind.
    const Translated result =
        translate(WM_KEYDOWN, VK_LEFT, keyParam(0x4B, true, 3, false, true), shiftNumLock);
    EXPECT_EQ(result.outcome, MessageOutcome::PassOn);
    // The count is unrolled into three equal events, so a reader of the queue handles one key
    // press at a time and needs no counter.
    ASSERT_EQ(result.events.size(), 3u);
    for (const PlatformEvent& event : result.events) {
        EXPECT_EQ(event.type, PlatformEventType::KeyDown);
        EXPECT_EQ(event.key, Key::Left);
        EXPECT_TRUE(event.modifiers.shift);
        EXPECT_FALSE(event.modifiers.ctrl);
        EXPECT_FALSE(event.modifiers.alt);
        EXPECT_TRUE(event.modifiers.numLock);
        // The previous-state bit marks all three events, the first included, because the key was
        // already down before this message.
        EXPECT_TRUE(event.repeat);
    }
}

// Default handling would open the menu on Alt or F10 and close the window on Alt+F4. Those
// messages are swallowed, yet their key presses still arrive as events. Releases are swallowed for
// Alt and F10 too, since menu mode starts on the release.
TEST(Win32Keys, SystemKeysNeverReachMenuModeOrClose)
{
    struct Case {
        const char* what;
        UINT message;
        WPARAM virtualKey;
        LPARAM lParam;
        KeyModifiers modifiers;
        MessageOutcome outcome;
        Key key; // the KeyDown delivered, or None
    };
    // Alt+Q is passed on as a key press, but its WM_SYSCHAR is swallowed: default handling would
    // look for a menu mnemonic and beep. The row with only the context bit passes empty modifiers
    // and still has to close nothing.
    const Case cases[] = {
        {"Alt alone", WM_SYSKEYDOWN, VK_MENU, keyParam(0x38, false, 1, true), alt,
         MessageOutcome::Swallow, Key::Alt},
        {"F10 alone", WM_SYSKEYDOWN, VK_F10, keyParam(0x44), {}, MessageOutcome::Swallow, Key::F10},
        {"Alt+F4", WM_SYSKEYDOWN, VK_F4, keyParam(0x3E, false, 1, true), alt,
         MessageOutcome::Swallow, Key::F4},
        {"Alt+F4 known only from the context bit",
         WM_SYSKEYDOWN,
         VK_F4,
         keyParam(0x3E, false, 1, true),
         {},
         MessageOutcome::Swallow,
         Key::F4},
        {"F4 without Alt", WM_KEYDOWN, VK_F4, keyParam(0x3E), {}, MessageOutcome::PassOn, Key::F4},
        {"Alt+Q", WM_SYSKEYDOWN, 'Q', keyParam(0x10, false, 1, true), alt, MessageOutcome::PassOn,
         Key::Q},
        {"releasing Alt",
         WM_SYSKEYUP,
         VK_MENU,
         keyParam(0x38),
         {},
         MessageOutcome::Swallow,
         Key::None},
        {"releasing F10",
         WM_SYSKEYUP,
         VK_F10,
         keyParam(0x44),
         {},
         MessageOutcome::Swallow,
         Key::None},
        {"releasing Q", WM_KEYUP, 'Q', keyParam(0x10), {}, MessageOutcome::PassOn, Key::None},
        {"Alt+Q typed", WM_SYSCHAR, 'q', keyParam(0x10, false, 1, true), alt,
         MessageOutcome::Swallow, Key::None},
    };
    for (const Case& c : cases) {
        const Translated result = translate(c.message, c.virtualKey, c.lParam, c.modifiers);
        EXPECT_EQ(result.outcome, c.outcome) << c.what;
        // Key::None marks rows that may deliver no event at all; the continue keeps events[0] from
        // being read on an empty list.
        if (c.key == Key::None) {
            EXPECT_TRUE(result.events.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(result.events.size(), 1u) << c.what;
        EXPECT_EQ(result.events[0].type, PlatformEventType::KeyDown) << c.what;
        EXPECT_EQ(result.events[0].key, c.key) << c.what;
        // In this table each WM_SYSKEYDOWN except F10 has Alt held. F10 comes as a system key on
        // its own, with the context bit clear, so its event must not claim Alt.
        EXPECT_EQ(result.events[0].modifiers.alt, c.message == WM_SYSKEYDOWN && c.key != Key::F10)
            << c.what;
    }
}

TEST(Win32Keys, SystemKeyDownCountsOnlyWhileActive)
{
    // One translator serves the whole test, because the activation state set by WM_ACTIVATE has to
    // last into the later calls.
    MessageTranslator translator;
    const Translated deactivated = translate(translator, WM_ACTIVATE, WA_INACTIVE, 0);
    ASSERT_EQ(deactivated.events.size(), 1u);
    EXPECT_EQ(deactivated.events[0].type, PlatformEventType::ActivationChanged);
    EXPECT_FALSE(deactivated.events[0].active);

    const Translated altF4 =
        translate(translator, WM_SYSKEYDOWN, VK_F4, keyParam(0x3E, false, 1, true), alt);
    // While inactive the system key gives no event, but the outcome stays Swallow: dropping the
    // event must not let the message through to default handling.
    EXPECT_TRUE(altF4.events.empty());
    EXPECT_EQ(altF4.outcome, MessageOutcome::Swallow); // still never closes
    // The inactive state holds back system keys only; an ordinary WM_KEYDOWN is still delivered.
    EXPECT_EQ(translate(translator, WM_KEYDOWN, VK_UP, keyParam(0x48, true)).events.size(), 1u);

    // WA_CLICKACTIVE is a different value from WA_ACTIVE, so activation by a mouse click has to
    // count as well.
    const Translated activated = translate(translator, WM_ACTIVATE, WA_CLICKACTIVE, 0);
    ASSERT_EQ(activated.events.size(), 1u);
    EXPECT_TRUE(activated.events[0].active);
    // The same kind of message that was dropped above now gives its event, so activation lifts the
    // block.
    EXPECT_EQ(translate(translator, WM_SYSKEYDOWN, 'Q', keyParam(0x10, false, 1, true), alt)
                  .events.size(),
              1u);
}

TEST(Win32Keys, AltEnterTogglesFullScreenAndItsEnterIsNotDelivered)
{
    // The two values are main Enter and keypad Enter, which differ only in the extended flag; both
    // toggle.
    for (const LPARAM lParam : {keyParam(0x1C, false, 1, true), keyParam(0x1C, true, 1, true)}) {
        const Translated result = translate(WM_SYSKEYDOWN, VK_RETURN, lParam, alt);
        EXPECT_EQ(result.outcome, MessageOutcome::Swallow);
        // Exactly one event, so the toggle replaces the KeyDown for Enter and does not come in
        // addition to it.
        ASSERT_EQ(result.events.size(), 1u);
        EXPECT_EQ(result.events[0].type, PlatformEventType::FullScreenToggle);
    }
    // Holding the keys down does not flip back and forth.
    EXPECT_TRUE(translate(WM_SYSKEYDOWN, VK_RETURN, keyParam(0x1C, false, 1, true, true), alt)
                    .events.empty());
    // Its character arrives as WM_SYSCHAR and is dropped with it.
    EXPECT_TRUE(translate(WM_SYSCHAR, '\r', keyParam(0x1C, false, 1, true), alt).events.empty());
}

TEST(Win32Text, CharactersArriveAsCodePointsOncePerRepeat)
{
    const Translated accented = translate(WM_CHAR, 0x00E9, keyParam(0x12, false, 3));
    // The repeat count of 3 gives three separate characters, as for key presses.
    ASSERT_EQ(accented.events.size(), 3u);
    for (const PlatformEvent& event : accented.events) {
        EXPECT_EQ(event.type, PlatformEventType::TextInput);
        EXPECT_EQ(event.codePoint, U'\u00e9');
    }
    const Translated euro = translate(WM_CHAR, 0x20AC, keyParam(0x12));
    ASSERT_EQ(euro.events.size(), 1u);
    EXPECT_EQ(euro.events[0].codePoint, U'\u20ac');
}

TEST(Win32Text, SurrogatePairsCombineAndLoneHalvesAreDropped)
{
    MessageTranslator translator;
    // The high half alone gives nothing yet; the translator keeps it until the next WM_CHAR.
    EXPECT_TRUE(translate(translator, WM_CHAR, 0xD83D, keyParam(0)).events.empty());
    const Translated pair = translate(translator, WM_CHAR, 0xDE00, keyParam(0));
    ASSERT_EQ(pair.events.size(), 1u);
    // 0xD83D contributes 0x3D << 10 = 0xF400 and 0xDE00 contributes 0x200; with 0x10000 added the
    // sum is 0x1F600.
    EXPECT_EQ(pair.events[0].codePoint, U'\U0001F600');

    // The completed pair used up the stored high half, so the same low half now has no partner and
    // is dropped.
    EXPECT_TRUE(translate(translator, WM_CHAR, 0xDE00, keyParam(0)).events.empty());

    EXPECT_TRUE(translate(translator, WM_CHAR, 0xD83D, keyParam(0)).events.empty());
    // An ordinary character after a lone high half discards that half and arrives unchanged, as
    // one event.
    const Translated afterLoneHigh = translate(translator, WM_CHAR, 'a', keyParam(0x1E));
    ASSERT_EQ(afterLoneHigh.events.size(), 1u);
    EXPECT_EQ(afterLoneHigh.events[0].codePoint, U'a');
}

TEST(Win32Window, CloseMaximizePaintAndMenuCommands)
{
    struct Case {
        const char* what;
        UINT message;
        WPARAM wParam;
        MessageOutcome outcome;
        PlatformEventType event; // None: no event
    };
    // The low four bits of a WM_SYSCOMMAND wParam are reserved for the system and must be masked
    // off. A caption double-click sends 0xF030 | 2 = 0xF032, which would not match SC_MAXIMIZE in
    // a plain comparison. SC_CLOSE is passed on without an event because default handling turns it
    // into WM_CLOSE, which makes the CloseRequest; an event here too would report one request
    // twice.
    const Case cases[] = {
        {"close box", WM_CLOSE, 0, MessageOutcome::Swallow, PlatformEventType::CloseRequest},
        {"maximize button", WM_SYSCOMMAND, SC_MAXIMIZE, MessageOutcome::Swallow,
         PlatformEventType::Maximize},
        {"caption double-click", WM_SYSCOMMAND, SC_MAXIMIZE | HTCAPTION, MessageOutcome::Swallow,
         PlatformEventType::Maximize},
        {"menu key", WM_SYSCOMMAND, SC_KEYMENU, MessageOutcome::Swallow, PlatformEventType::None},
        {"window menu's Close", WM_SYSCOMMAND, SC_CLOSE, MessageOutcome::PassOn,
         PlatformEventType::None},
        {"minimize button", WM_SYSCOMMAND, SC_MINIMIZE, MessageOutcome::PassOn,
         PlatformEventType::None},
        {"uncovered", WM_PAINT, 0, MessageOutcome::Paint, PlatformEventType::Repaint},
        {"mouse", WM_LBUTTONDOWN, 0, MessageOutcome::PassOn, PlatformEventType::None},
    };
    for (const Case& c : cases) {
        const Translated result = translate(c.message, c.wParam, 0);
        EXPECT_EQ(result.outcome, c.outcome) << c.what;
        // PlatformEventType::None stands for an empty queue, not for an event of that type.
        if (c.event == PlatformEventType::None) {
            EXPECT_TRUE(result.events.empty()) << c.what;
        } else {
            ASSERT_EQ(result.events.size(), 1u) << c.what;
            EXPECT_EQ(result.events[0].type, c.event) << c.what;
        }
    }
}

#endif
