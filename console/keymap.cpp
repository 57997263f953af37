// Key codes for the window's key, text and close events.
//
// Typed characters come as text events and queue their code page 437 code.
// Keys that type no character come as key-down events: the editing keys and
// function keys queue an extended code, and the control characters that the
// window system never sends as text (Enter, Tab, Esc, Backspace, Ctrl with a
// letter) are queued from the key-down, so each arrives exactly once.
#include "console/keymap.h"
#include "console/console.h"
#include "console/screen.h"
#include "text/encoding.h"

#include <array>
#include <cstdint>

namespace {

struct ExtendedBytes {
    uint8_t plain = 0;
    uint8_t shift = 0;
    uint8_t ctrl = 0;
    uint8_t alt = 0;
};

// Second bytes of Up .. F12, in the order of the Key enum.
constexpr std::array<ExtendedBytes, 22> extendedKeys = {{
    {0x48, 0x48, 0x8D, 0x98}, // Up
    {0x50, 0x50, 0x91, 0xA0}, // Down
    {0x4B, 0x4B, 0x73, 0x9B}, // Left
    {0x4D, 0x4D, 0x74, 0x9D}, // Right
    {0x47, 0x47, 0x77, 0x97}, // Home
    {0x4F, 0x4F, 0x75, 0x9F}, // End
    {0x49, 0x49, 0x84, 0x99}, // Page Up
    {0x51, 0x51, 0x76, 0xA1}, // Page Down
    {0x52, 0x52, 0x92, 0xA2}, // Insert
    {0x53, 0x53, 0x93, 0xA3}, // Delete
    {0x3B, 0x54, 0x5E, 0x68}, // F1
    {0x3C, 0x55, 0x5F, 0x69}, // F2
    {0x3D, 0x56, 0x60, 0x6A}, // F3
    {0x3E, 0x57, 0x61, 0x6B}, // F4: Alt+F4 is closeKeyCode
    {0x3F, 0x58, 0x62, 0x6C}, // F5
    {0x40, 0x59, 0x63, 0x6D}, // F6
    {0x41, 0x5A, 0x64, 0x6E}, // F7
    {0x42, 0x5B, 0x65, 0x6F}, // F8
    {0x43, 0x5C, 0x66, 0x70}, // F9
    {0x44, 0x5D, 0x67, 0x71}, // F10
    {0x85, 0x87, 0x89, 0x8B}, // F11
    {0x86, 0x88, 0x8A, 0x8C}, // F12
}};
static_assert(static_cast<int>(Key::F12) - static_cast<int>(Key::Up) + 1 == extendedKeys.size());

// PC scan codes of the letter keys A .. Z, the second bytes of Alt+letter.
constexpr std::array<uint8_t, 26> letterScanCodes = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, // A .. M
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, // N .. Z
};
static_assert(static_cast<int>(Key::Z) - static_cast<int>(Key::A) + 1 == letterScanCodes.size());

// Other combinations of the PC extended set.
constexpr uint8_t altEscapeByte = 0x01;
constexpr uint8_t altBackspaceByte = 0x0E;
constexpr uint8_t ctrlTabByte = 0x94;
constexpr uint8_t altTabByte = 0xA5;
constexpr int32_t ctrlBackspaceCode = 127;

bool inRange(Key key, Key first, Key last)
{
    return static_cast<int>(key) >= static_cast<int>(first) &&
           static_cast<int>(key) <= static_cast<int>(last);
}

size_t offset(Key key, Key first)
{
    return static_cast<size_t>(static_cast<int>(key) - static_cast<int>(first));
}

// The separate key that a keypad key stands for with Num Lock off.
Key keypadEditingKey(Key key)
{
    switch (key) {
    case Key::Keypad0:
        return Key::Insert;
    case Key::Keypad1:
        return Key::End;
    case Key::Keypad2:
        return Key::Down;
    case Key::Keypad3:
        return Key::PageDown;
    case Key::Keypad4:
        return Key::Left;
    case Key::Keypad6:
        return Key::Right;
    case Key::Keypad7:
        return Key::Home;
    case Key::Keypad8:
        return Key::Up;
    case Key::Keypad9:
        return Key::PageUp;
    case Key::KeypadPeriod:
        return Key::Delete;
    default:
        return Key::None;
    }
}

// The code a key going down queues, or 0. Alt wins over Ctrl, Ctrl over Shift.
int32_t keyDownCode(Key key, const KeyModifiers& held)
{
    if (inRange(key, Key::Up, Key::F12)) {
        const ExtendedBytes& bytes = extendedKeys[offset(key, Key::Up)];
        return extendedKeyCode(held.alt     ? bytes.alt
                               : held.ctrl  ? bytes.ctrl
                               : held.shift ? bytes.shift
                                            : bytes.plain);
    }
    if (inRange(key, Key::A, Key::Z)) {
        if (held.alt) {
            return extendedKeyCode(letterScanCodes[offset(key, Key::A)]);
        }
        // Without Ctrl the letter arrives as text.
        return held.ctrl ? static_cast<int32_t>(offset(key, Key::A)) + 1 : 0;
    }
    switch (key) {
    case Key::Enter:
    case Key::KeypadEnter:
        // Alt+Enter belongs to the full-screen switch.
        return held.alt ? 0 : held.ctrl ? 10 : 13;
    case Key::Escape:
        return held.alt ? extendedKeyCode(altEscapeByte) : 27;
    case Key::Tab:
        return held.alt    ? extendedKeyCode(altTabByte)
               : held.ctrl ? extendedKeyCode(ctrlTabByte)
                           : 9;
    case Key::Backspace:
        return held.alt ? extendedKeyCode(altBackspaceByte) : held.ctrl ? ctrlBackspaceCode : 8;
    default:
        break;
    }
    const Key editingKey = keypadEditingKey(key);
    if (editingKey != Key::None && !held.numLock && !held.shift && !held.alt) {
        const ExtendedBytes& bytes = extendedKeys[offset(editingKey, Key::Up)];
        return extendedKeyCode(held.ctrl ? bytes.ctrl : bytes.plain);
    }
    return 0;
}

} // namespace

void queueKeysForEvent(const PlatformEvent& event, bool windowActive)
{
    const KeyModifiers& held = event.modifiers;
    switch (event.type) {
    case PlatformEventType::CloseRequest:
        postKey(closeKeyCode, 1);
        break;
    case PlatformEventType::TextInput: {
        // The text that follows an Alt combination is no typed character: the
        // key-down gave its code. Ctrl+Alt text stays, as AltGr types it.
        if (held.alt && !held.ctrl) {
            break;
        }
        // Control characters come from their key-downs, never twice.
        if (event.codePoint < 32 || event.codePoint == 127) {
            break;
        }
        postKey(unicodeToCodePage437(event.codePoint), 1);
        break;
    }
    case PlatformEventType::KeyDown: {
        // Alt combinations and F10 are the window menu's keys: taken only
        // while the window is the active one.
        const bool systemKey = (held.alt && !held.ctrl) || event.key == Key::F10;
        if (systemKey && !windowActive) {
            break;
        }
        const int32_t code = keyDownCode(event.key, held);
        if (code != 0) {
            postKey(code, 1);
        }
        break;
    }
    default:
        break;
    }
}
