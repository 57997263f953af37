// How SDL's key and text events become ours. Letters go by scan code, so by
// position whatever the layout; the other keys by their key code.
#include "platform/sdl_keys.h"
#include "text/utf8.h"

#include <cstring>

namespace {

struct KeyOfCode {
    SDL_Keycode code;
    Key key;
};

constexpr KeyOfCode keysByCode[] = {
    {SDLK_UP, Key::Up},
    {SDLK_DOWN, Key::Down},
    {SDLK_LEFT, Key::Left},
    {SDLK_RIGHT, Key::Right},
    {SDLK_HOME, Key::Home},
    {SDLK_END, Key::End},
    {SDLK_PAGEUP, Key::PageUp},
    {SDLK_PAGEDOWN, Key::PageDown},
    {SDLK_INSERT, Key::Insert},
    {SDLK_DELETE, Key::Delete},
    {SDLK_RETURN, Key::Enter},
    {SDLK_ESCAPE, Key::Escape},
    {SDLK_TAB, Key::Tab},
    {SDLK_BACKSPACE, Key::Backspace},
    {SDLK_KP_0, Key::Keypad0},
    {SDLK_KP_1, Key::Keypad1},
    {SDLK_KP_2, Key::Keypad2},
    {SDLK_KP_3, Key::Keypad3},
    {SDLK_KP_4, Key::Keypad4},
    {SDLK_KP_5, Key::Keypad5},
    {SDLK_KP_6, Key::Keypad6},
    {SDLK_KP_7, Key::Keypad7},
    {SDLK_KP_8, Key::Keypad8},
    {SDLK_KP_9, Key::Keypad9},
    {SDLK_KP_PERIOD, Key::KeypadPeriod},
    {SDLK_KP_ENTER, Key::KeypadEnter},
    {SDLK_LSHIFT, Key::Shift},
    {SDLK_RSHIFT, Key::Shift},
    {SDLK_LCTRL, Key::Control},
    {SDLK_RCTRL, Key::Control},
    {SDLK_LALT, Key::Alt},
    {SDLK_RALT, Key::Alt},
    {SDLK_CAPSLOCK, Key::CapsLock},
    {SDLK_NUMLOCKCLEAR, Key::NumLock},
};

PlatformEvent eventOfType(PlatformEventType type)
{
    PlatformEvent event;
    event.type = type;
    return event;
}

// Decodes the code point at text[i] and moves i past it; a malformed sequence
// gives U+FFFD for its first byte and decoding goes on after it.
char32_t nextCodePoint(const unsigned char* text, size_t length, size_t& i)
{
    char32_t codePoint = 0;
    if (decodeUtf8(text, length, i, codePoint)) {
        return codePoint;
    }
    ++i;
    return U'\uFFFD';
}

// One event per code point of the UTF-8 text.
void queueText(SdlKeyboard& keyboard, const char* text, std::deque<PlatformEvent>& events)
{
    KeyModifiers modifiers = keyboard.keyModifiers;
    if (keyboard.altGraphText) {
        modifiers.alt = false;
        keyboard.altGraphText = false;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const size_t length = strnlen(text, SDL_TEXTINPUTEVENT_TEXT_SIZE);
    for (size_t i = 0; i < length;) {
        PlatformEvent event = eventOfType(PlatformEventType::TextInput);
        event.modifiers = modifiers;
        event.codePoint = nextCodePoint(bytes, length, i);
        events.push_back(event);
    }
}

// With Alt held, X delivers the key's own character as text (Alt+Q types
// "q"), but AltGr types another one ("@" on a German Q key). The text of this
// key is already in SDL's queue, right behind it.
bool typesAnotherCharacter(const KeyContext& context)
{
    if ((context.ownKey & SDLK_SCANCODE_MASK) != 0 || context.ownKey < ' ' ||
        context.nextText.empty()) {
        return false;
    }
    size_t start = 0;
    const auto* text = reinterpret_cast<const unsigned char*>(context.nextText.data());
    const char32_t typed = nextCodePoint(text, context.nextText.size(), start);
    const auto own = static_cast<char32_t>(context.ownKey);
    const bool sameLetter = own >= U'a' && own <= U'z' && typed == own - U'a' + U'A';
    return typed != 0 && typed != U'\uFFFD' && typed != own && !sameLetter;
}

void queueKeyDown(SdlKeyboard& keyboard, const SDL_KeyboardEvent& key, const KeyContext& context,
                  std::deque<PlatformEvent>& events)
{
    const KeyModifiers modifiers = modifiersOf(key.keysym.mod);
    const bool enter = key.keysym.sym == SDLK_RETURN || key.keysym.sym == SDLK_KP_ENTER;
    if (enter && modifiers.alt) {
        // A held Alt+Enter switches once, not at the key's repeat rate.
        if (key.repeat == 0) {
            events.push_back(eventOfType(PlatformEventType::FullScreenToggle));
        }
        return;
    }
    if (modifiers.alt && !modifiers.ctrl && typesAnotherCharacter(context)) {
        // AltGr: only its character counts, as on Windows, where AltGr is
        // Ctrl+Alt and its key types a character rather than a combination.
        keyboard.altGraphText = true;
        return;
    }
    PlatformEvent event = eventOfType(PlatformEventType::KeyDown);
    event.key = keyOf(key.keysym);
    event.modifiers = modifiers;
    event.repeat = key.repeat != 0;
    events.push_back(event);
}

} // namespace

Key keyOf(const SDL_Keysym& keysym)
{
    if (keysym.scancode >= SDL_SCANCODE_A && keysym.scancode <= SDL_SCANCODE_Z) {
        return static_cast<Key>(static_cast<int>(Key::A) + (keysym.scancode - SDL_SCANCODE_A));
    }
    if (keysym.sym >= SDLK_F1 && keysym.sym <= SDLK_F12) {
        return static_cast<Key>(static_cast<int>(Key::F1) + (keysym.sym - SDLK_F1));
    }
    for (const KeyOfCode& entry : keysByCode) {
        if (entry.code == keysym.sym) {
            return entry.key;
        }
    }
    return Key::Other;
}

KeyModifiers modifiersOf(uint16_t mod)
{
    KeyModifiers m;
    m.shift = (mod & KMOD_SHIFT) != 0;
    m.ctrl = (mod & KMOD_CTRL) != 0;
    m.alt = (mod & KMOD_ALT) != 0;
    m.numLock = (mod & KMOD_NUM) != 0;
    return m;
}

void translateKeyboardEvent(SdlKeyboard& keyboard, const SDL_Event& event,
                            const KeyContext& context, std::deque<PlatformEvent>& events)
{
    switch (event.type) {
    case SDL_KEYDOWN:
        keyboard.keyModifiers = modifiersOf(event.key.keysym.mod);
        queueKeyDown(keyboard, event.key, context, events);
        break;
    case SDL_KEYUP:
        keyboard.keyModifiers = modifiersOf(event.key.keysym.mod);
        break;
    case SDL_TEXTINPUT:
        queueText(keyboard, event.text.text, events);
        break;
    default:
        break;
    }
}
