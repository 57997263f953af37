/*
 * Converts keyboard, text, paint, activation and close messages into queued platform events and
 * tells the window procedure how to finish each message. translateMessage is the entry point: it
 * sends key-downs through translateKeyDown, which asks keyFromMessage for the key, and text
 * through takeCharacter. Events are appended in message order to the caller's deque. What has to
 * survive between messages lives in the caller's MessageTranslator: the waiting surrogate half and
 * the activation state, so one translator must see all of a window's messages in order.
 */
#include "platform/win32_messages.h"

#include <algorithm>
#include <array>

namespace {

// Set 1 scan codes of the letter keys, which name their position.
constexpr std::array<Key, 0x33> letterByScanCode = [] {
    std::array<Key, 0x33> table{};
    // Key::None marks positions that hold no letter, and keyFromMessage then falls through to the
    // virtual key.
    table.fill(Key::None);
    constexpr Key topRow[] = {Key::Q, Key::W, Key::E, Key::R, Key::T,
                              Key::Y, Key::U, Key::I, Key::O, Key::P};
    constexpr Key homeRow[] = {Key::A, Key::S, Key::D, Key::F, Key::G,
                               Key::H, Key::J, Key::K, Key::L};
    constexpr Key bottomRow[] = {Key::Z, Key::X, Key::C, Key::V, Key::B, Key::N, Key::M};
    for (size_t i = 0; i < std::size(topRow); ++i) {
        table[0x10 + i] = topRow[i];
    }
    for (size_t i = 0; i < std::size(homeRow); ++i) {
        table[0x1E + i] = homeRow[i];
    }
    for (size_t i = 0; i < std::size(bottomRow); ++i) {
        // The last write is M at 0x2C + 6 = 0x32, which is why the table has 0x33 entries.
        table[0x2C + i] = bottomRow[i];
    }
    return table;
}();

// A navigation key: the separate key when the extended flag is set, the
// keypad key (Num Lock off) when it is not.
struct NavigationKey {
    WPARAM virtualKey;
    Key separate;
    Key keypad;
};

constexpr NavigationKey navigationKeys[] = {
    {VK_UP, Key::Up, Key::Keypad8},         {VK_DOWN, Key::Down, Key::Keypad2},
    {VK_LEFT, Key::Left, Key::Keypad4},     {VK_RIGHT, Key::Right, Key::Keypad6},
    {VK_HOME, Key::Home, Key::Keypad7},     {VK_END, Key::End, Key::Keypad1},
    {VK_PRIOR, Key::PageUp, Key::Keypad9},  {VK_NEXT, Key::PageDown, Key::Keypad3},
    {VK_INSERT, Key::Insert, Key::Keypad0}, {VK_DELETE, Key::Delete, Key::KeypadPeriod},
    {VK_CLEAR, Key::Other, Key::Keypad5},
};

int repeatCount(LPARAM lParam)
{
    // The low 16 bits count the keystrokes merged into one message; a count of 0 still yields one
    // event.
    return std::max(1, static_cast<int>(lParam & 0xFFFF));
}

bool isAutoRepeat(LPARAM lParam)
{
    // Bit 30 is the key's state before the message: set means it was already down.
    return ((lParam >> 30) & 1) != 0;
}

bool altHeld(LPARAM lParam, const KeyModifiers& modifiers)
{
    // Bit 29 is the message's own record of Alt, so either source is enough.
    return modifiers.alt || ((lParam >> 29) & 1) != 0;
}

void pushRepeated(std::deque<PlatformEvent>& events, const PlatformEvent& event, int count)
{
    for (int i = 0; i < count; ++i) {
        events.push_back(event);
    }
}

// A WM_CHAR unit: a whole character, or none while half a surrogate pair waits.
bool takeCharacter(MessageTranslator& translator, WPARAM wParam, char32_t& codePoint)
{
    const auto unit = static_cast<char16_t>(wParam & 0xFFFF);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        // Only the second half completes a character; a further first half replaces the one
        // waiting.
        translator.pendingHighSurrogate = unit;
        return false;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        const char16_t high = translator.pendingHighSurrogate;
        // Cleared before the check, so that a first half is used at most once.
        translator.pendingHighSurrogate = 0;
        if (high == 0) {
            return false; // a lone second half carries no character
        }
        // Each half carries 10 bits: 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600.
        codePoint = 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) +
                    (static_cast<char32_t>(unit) - 0xDC00);
        return true;
    }
    // An ordinary unit drops a waiting half, which must not pair with a later second half.
    translator.pendingHighSurrogate = 0;
    codePoint = unit;
    return true;
}

MessageOutcome translateKeyDown(MessageTranslator& translator, UINT message, WPARAM wParam,
                                LPARAM lParam, const KeyModifiers& modifiers,
                                std::deque<PlatformEvent>& events)
{
    const Key key = keyFromMessage(wParam, lParam);
    const bool alt = altHeld(lParam, modifiers);
    const bool system = message == WM_SYSKEYDOWN;
    if (system && alt && (key == Key::Enter || key == Key::KeypadEnter)) {
        // Holding Alt+Enter would otherwise flip the mode with every repeat; the repeats are
        // swallowed without an event.
        if (!isAutoRepeat(lParam)) {
            events.push_back({.type = PlatformEventType::FullScreenToggle});
        }
        return MessageOutcome::Swallow;
    }
    // Windows also sends WM_SYSKEYDOWN to the active window when nothing has the keyboard focus,
    // so it gives a key event only while active is set. WM_KEYDOWN is not restricted.
    if (!system || translator.active) {
        PlatformEvent event{.type = PlatformEventType::KeyDown,
                            .key = key,
                            .modifiers = modifiers,
                            .repeat = isAutoRepeat(lParam)};
        event.modifiers.alt = alt;
        pushRepeated(events, event, repeatCount(lParam));
    }
    // Alt and F10 would enter menu mode, Alt+F4 would close the window.
    if (key == Key::Alt || key == Key::F10 || (key == Key::F4 && alt)) {
        return MessageOutcome::Swallow;
    }
    return MessageOutcome::PassOn;
}

} // namespace

Key keyFromMessage(WPARAM virtualKey, LPARAM lParam)
{
    const auto scanCode = static_cast<unsigned>((lParam >> 16) & 0xFF);
    const bool extended = ((lParam >> 24) & 1) != 0;
    // Extended keys reuse these codes: Volume Up is extended 0x30, the position of B. On a French
    // layout the key right of Tab has virtual key 'A' but scan code 0x10, and so gives Key::Q.
    if (!extended && scanCode < letterByScanCode.size() &&
        letterByScanCode[scanCode] != Key::None) {
        return letterByScanCode[scanCode];
    }
    // Injected input may carry no scan code; then the virtual key is all there is.
    if (scanCode == 0 && virtualKey >= 'A' && virtualKey <= 'Z') {
        // Needs Key::A to Key::Z to be consecutive and in order: 'C' gives Key::A + 2. The F keys
        // and keypad digits below rely on the same.
        return static_cast<Key>(static_cast<int>(Key::A) + static_cast<int>(virtualKey - 'A'));
    }
    for (const NavigationKey& navigation : navigationKeys) {
        if (navigation.virtualKey == virtualKey) {
            // Without a scan code the missing extended flag says nothing, so injected input gets
            // the separate key. A real VK_UP without the flag is Keypad8.
            return (extended || scanCode == 0) ? navigation.separate : navigation.keypad;
        }
    }
    if (virtualKey >= VK_F1 && virtualKey <= VK_F12) {
        return static_cast<Key>(static_cast<int>(Key::F1) + static_cast<int>(virtualKey - VK_F1));
    }
    // These arrive with Num Lock on; with it off the same keys come through navigationKeys, and
    // both ways give the same Key.
    if (virtualKey >= VK_NUMPAD0 && virtualKey <= VK_NUMPAD9) {
        return static_cast<Key>(static_cast<int>(Key::Keypad0) +
                                static_cast<int>(virtualKey - VK_NUMPAD0));
    }
    switch (virtualKey) {
    case VK_RETURN:
        return extended ? Key::KeypadEnter : Key::Enter;
    case VK_ESCAPE:
        return Key::Escape;
    case VK_TAB:
        return Key::Tab;
    case VK_BACK:
        return Key::Backspace;
    case VK_DECIMAL:
        return Key::KeypadPeriod;
    case VK_SHIFT:
    case VK_LSHIFT:
    case VK_RSHIFT:
        return Key::Shift;
    case VK_CONTROL:
    case VK_LCONTROL:
    case VK_RCONTROL:
        return Key::Control;
    case VK_MENU:
    case VK_LMENU:
    case VK_RMENU:
        return Key::Alt;
    case VK_CAPITAL:
        return Key::CapsLock;
    case VK_NUMLOCK:
        return Key::NumLock;
    default:
        return Key::Other;
    }
}

MessageOutcome translateMessage(MessageTranslator& translator, UINT message, WPARAM wParam,
                                LPARAM lParam, const KeyModifiers& modifiers,
                                std::deque<PlatformEvent>& events)
{
    switch (message) {
    case WM_CHAR: {
        char32_t codePoint = 0;
        // The first half of a pair queues nothing; the event takes its repeat count and flag from
        // the second half's lParam. Control characters are not filtered, so Enter gives a
        // TextInput with code 13 besides its KeyDown.
        if (takeCharacter(translator, wParam, codePoint)) {
            PlatformEvent event{.type = PlatformEventType::TextInput,
                                .modifiers = modifiers,
                                .repeat = isAutoRepeat(lParam),
                                .codePoint = codePoint};
            pushRepeated(events, event, repeatCount(lParam));
        }
        return MessageOutcome::Swallow;
    }
    case WM_SYSCHAR:
        // Alt+letter: the key-down already gave its code; the default handling
        // would look for a menu mnemonic and beep.
        return MessageOutcome::Swallow;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        return translateKeyDown(translator, message, wParam, lParam, modifiers, events);
    case WM_KEYUP:
    case WM_SYSKEYUP:
        // Releasing Alt or F10 is what enters menu mode.
        return (wParam == VK_MENU || wParam == VK_F10) ? MessageOutcome::Swallow
                                                       : MessageOutcome::PassOn;
    case WM_SYSCOMMAND:
        // The system uses the low four bits itself: a double click on the caption can send 0xF032,
        // which must still match SC_MAXIMIZE (0xF030).
        switch (wParam & 0xFFF0) {
        case SC_KEYMENU:
            return MessageOutcome::Swallow;
        case SC_MAXIMIZE:
            // The window is not maximized here; the program gets an event and decides.
            events.push_back({.type = PlatformEventType::Maximize});
            return MessageOutcome::Swallow;
        default:
            return MessageOutcome::PassOn;
        }
    case WM_CLOSE:
        // The default handling would destroy the window at once; this leaves the closing to the
        // program.
        events.push_back({.type = PlatformEventType::CloseRequest});
        return MessageOutcome::Swallow;
    case WM_PAINT:
        events.push_back({.type = PlatformEventType::Repaint});
        // Until the region is validated, Windows keeps generating WM_PAINT, and each would queue
        // another Repaint.
        return MessageOutcome::Paint;
    case WM_ACTIVATE:
        // The high word holds the minimized state, so only the low word is compared. The stored
        // value then governs later WM_SYSKEYDOWN messages.
        translator.active = LOWORD(wParam) != WA_INACTIVE;
        events.push_back(
            {.type = PlatformEventType::ActivationChanged, .active = translator.active});
        // The default handling gives the activated window the keyboard focus, so this message must
        // go on.
        return MessageOutcome::PassOn;
    default:
        return MessageOutcome::PassOn;
    }
}
