// How the page's key-downs become our events. KeyboardEvent.code gives the
// physical key, so letters go by position as on the desktop; KeyboardEvent.key
// gives the character, which the shared key map turns into code page 437.
#include "platform/web_keys.h"
#include "text/utf8.h"

namespace {

PlatformEvent eventOfType(PlatformEventType type)
{
    PlatformEvent event;
    event.type = type;
    return event;
}

struct NamedKey {
    std::string_view name;
    Key key;
};

// KeyboardEvent.code names the physical key, whatever the layout types.
constexpr NamedKey namedKeys[] = {
    {"ArrowUp", Key::Up},
    {"ArrowDown", Key::Down},
    {"ArrowLeft", Key::Left},
    {"ArrowRight", Key::Right},
    {"Home", Key::Home},
    {"End", Key::End},
    {"PageUp", Key::PageUp},
    {"PageDown", Key::PageDown},
    {"Insert", Key::Insert},
    {"Delete", Key::Delete},
    {"Enter", Key::Enter},
    {"Escape", Key::Escape},
    {"Tab", Key::Tab},
    {"Backspace", Key::Backspace},
    {"NumpadDecimal", Key::KeypadPeriod},
    {"NumpadEnter", Key::KeypadEnter},
    {"ShiftLeft", Key::Shift},
    {"ShiftRight", Key::Shift},
    {"ControlLeft", Key::Control},
    {"ControlRight", Key::Control},
    {"AltLeft", Key::Alt},
    {"AltRight", Key::Alt},
    {"CapsLock", Key::CapsLock},
    {"NumLock", Key::NumLock},
};

Key keyOfCode(std::string_view code)
{
    if (code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' && code[3] <= 'Z') {
        return static_cast<Key>(static_cast<int>(Key::A) + (code[3] - 'A'));
    }
    if (code.size() == 7 && code.substr(0, 6) == "Numpad" && code[6] >= '0' && code[6] <= '9') {
        return static_cast<Key>(static_cast<int>(Key::Keypad0) + (code[6] - '0'));
    }
    if ((code.size() == 2 || code.size() == 3) && code[0] == 'F' && code[1] >= '1' &&
        code[1] <= '9') {
        const int number =
            code.size() == 2 ? code[1] - '0' : (code[1] - '0') * 10 + (code[2] - '0');
        if (number >= 1 && number <= 12) {
            return static_cast<Key>(static_cast<int>(Key::F1) + number - 1);
        }
    }
    for (const NamedKey& named : namedKeys) {
        if (named.name == code) {
            return named.key;
        }
    }
    return Key::Other;
}

// The one character that KeyboardEvent.key holds, or 0 when it names a key
// ("Enter", "Shift", "Dead") rather than a character.
char32_t characterOf(std::string_view key)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(key.data());
    size_t end = 0;
    char32_t codePoint = 0;
    if (!decodeUtf8(bytes, key.size(), end, codePoint) || end != key.size()) {
        return 0;
    }
    return codePoint;
}

bool isLetterKey(Key key)
{
    return static_cast<int>(key) >= static_cast<int>(Key::A) &&
           static_cast<int>(key) <= static_cast<int>(Key::Z);
}

// Whether a letter or digit key types its own letter or digit: then Ctrl+Alt
// with it is a combination, not AltGr.
bool typesItsOwnCharacter(std::string_view code, Key key, char32_t character)
{
    if (isLetterKey(key)) {
        const char32_t lower =
            U'a' + static_cast<char32_t>(static_cast<int>(key) - static_cast<int>(Key::A));
        return character == lower || character == lower - 0x20;
    }
    return code.size() == 6 && code.substr(0, 5) == "Digit" &&
           character == static_cast<char32_t>(code[5]);
}

bool isKeypadKey(Key key)
{
    return static_cast<int>(key) >= static_cast<int>(Key::Keypad0) &&
           static_cast<int>(key) <= static_cast<int>(Key::KeypadPeriod);
}

} // namespace

bool translateBrowserKeyDown(const BrowserKeyDown& down, std::vector<PlatformEvent>& events)
{
    if (down.meta) {
        return false; // the system's and the browser's own shortcuts
    }
    const Key key = keyOfCode(down.code);
    const char32_t character = characterOf(down.key);
    KeyModifiers modifiers;
    modifiers.shift = down.shift;
    modifiers.ctrl = down.ctrl;
    modifiers.alt = down.alt;
    // A keypad key types its digit only with Num Lock on.
    modifiers.numLock = isKeypadKey(key) && character != 0;

    const bool enter = key == Key::Enter || key == Key::KeypadEnter;
    if (enter && modifiers.alt) {
        // A held Alt+Enter switches once, not at the key's repeat rate.
        if (!down.repeat) {
            events.push_back(eventOfType(PlatformEventType::FullScreenToggle));
        }
        return true;
    }
    // AltGr arrives as Ctrl+Alt on Windows (and as no modifier elsewhere): a
    // key with Ctrl+Alt that types a character other than its own is AltGr's.
    const bool altGraph = modifiers.ctrl && modifiers.alt && character >= 32 &&
                          !typesItsOwnCharacter(down.code, key, character);
    if (!altGraph) {
        PlatformEvent event = eventOfType(PlatformEventType::KeyDown);
        event.key = key;
        event.modifiers = modifiers;
        event.repeat = down.repeat;
        events.push_back(event);
    }
    // Ctrl or Alt with a key is a combination: its key-down gave its code, as
    // no character event comes with it on the desktop.
    if (character != 0 && (altGraph || (!modifiers.ctrl && !modifiers.alt))) {
        PlatformEvent event = eventOfType(PlatformEventType::TextInput);
        event.codePoint = character;
        event.modifiers = modifiers;
        events.push_back(event);
    }
    return true;
}
