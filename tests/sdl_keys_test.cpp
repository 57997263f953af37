// The SDL backend's translation of key and text events into platform events.
#include "platform/sdl_keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string_view>
#include <vector>

namespace {

// Builds SDL events by hand, sends them through translateKeyboardEvent and checks the platform
// events that come out of its queue. An SdlKeyboard carries state from one event to the next, so a
// test of what a key leaves behind for the text after it passes one keyboard to several translate
// calls, key event first. The overload without a keyboard starts from a new one and suits tests of
// a single event. KeyContext supplies a key code and the text behind that key, so a layout such as
// German can be imitated without being installed.
SDL_Event keyEvent(Uint32 type, SDL_Scancode scancode, SDL_Keycode sym, Uint16 mod,
                   bool repeat = false)
{
    SDL_Event event{};
    event.type = type;
    // SDL_Event is a union whose members begin with the type, so this stores the same value in the
    // same place as the line above.
    event.key.type = type;
    // The state follows from the type, so the two can't contradict each other in a made-up event.
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat ? 1 : 0;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = sym;
    event.key.keysym.mod = mod;
    return event;
}

// A press with no modifiers that isn't a repeat, unless the caller says otherwise; the event
// itself comes from keyEvent().
SDL_Event keyDown(SDL_Scancode scancode, SDL_Keycode sym, Uint16 mod = KMOD_NONE,
                  bool repeat = false)
{
    return keyEvent(SDL_KEYDOWN, scancode, sym, mod, repeat);
}

// Text of up to 32 bytes, NUL-terminated only when shorter, as SDL's array.
SDL_Event textInput(std::string_view text)
{
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    event.text.type = SDL_TEXTINPUT;
    // The copy stops at the array's size, so longer text can't overrun it: 36 bytes go in as their
    // first 32, with no zero after them.
    std::memcpy(event.text.text, text.data(), std::min(text.size(), sizeof event.text.text));
    return event;
}

// Translates one event on the caller's keyboard and returns what this call alone produced, as the
// queue is new each time. What the event changed in the keyboard stays there for the next call, so
// the order of calls matters even when a result is ignored.
std::vector<PlatformEvent> translate(SdlKeyboard& keyboard, const SDL_Event& event,
                                     const KeyContext& context = {})
{
    std::deque<PlatformEvent> queue;
    translateKeyboardEvent(keyboard, event, context, queue);
    return {queue.begin(), queue.end()};
}

// The new keyboard holds nothing from earlier events, so the result depends on the event and the
// context alone.
std::vector<PlatformEvent> translate(const SDL_Event& event, const KeyContext& context = {})
{
    SdlKeyboard keyboard;
    return translate(keyboard, event, context);
}

} // namespace

// Letters are recognised by scancode, the place on the keyboard, and other keys by key code. On
// AZERTY the key at the Q position sends SDLK_a and must still be Key::Q, while M sits at the
// semicolon position and must be Key::Other, since neither its place nor its key code counts as a
// letter.
TEST(SdlKeys, LettersGoByPositionOtherKeysByKeyCode)
{
    struct Case {
        const char* what;
        SDL_Scancode scancode;
        SDL_Keycode sym;
        Key expected;
    };
    // Left and right Shift, Ctrl and Alt share one Key, but the keypad's Enter stays apart from
    // the main one. Keys without a name of their own expect Key::Other, not the absence of an
    // event.
    const Case cases[] = {
        {"US Q", SDL_SCANCODE_Q, SDLK_q, Key::Q},
        {"AZERTY: A typed at the Q position", SDL_SCANCODE_Q, SDLK_a, Key::Q},
        {"AZERTY: Q typed at the A position", SDL_SCANCODE_A, SDLK_q, Key::A},
        {"Z, the last letter", SDL_SCANCODE_Z, SDLK_z, Key::Z},
        {"AZERTY: M at the semicolon position", SDL_SCANCODE_SEMICOLON, SDLK_m, Key::Other},
        {"Up", SDL_SCANCODE_UP, SDLK_UP, Key::Up},
        {"Down", SDL_SCANCODE_DOWN, SDLK_DOWN, Key::Down},
        {"Left", SDL_SCANCODE_LEFT, SDLK_LEFT, Key::Left},
        {"Right", SDL_SCANCODE_RIGHT, SDLK_RIGHT, Key::Right},
        {"Home", SDL_SCANCODE_HOME, SDLK_HOME, Key::Home},
        {"End", SDL_SCANCODE_END, SDLK_END, Key::End},
        {"Page Up", SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, Key::PageUp},
        {"Page Down", SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, Key::PageDown},
        {"Insert", SDL_SCANCODE_INSERT, SDLK_INSERT, Key::Insert},
        {"Delete", SDL_SCANCODE_DELETE, SDLK_DELETE, Key::Delete},
        {"main Enter", SDL_SCANCODE_RETURN, SDLK_RETURN, Key::Enter},
        {"keypad Enter", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, Key::KeypadEnter},
        {"Escape", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, Key::Escape},
        {"Tab", SDL_SCANCODE_TAB, SDLK_TAB, Key::Tab},
        {"Backspace", SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, Key::Backspace},
        {"F1", SDL_SCANCODE_F1, SDLK_F1, Key::F1},
        {"F10", SDL_SCANCODE_F10, SDLK_F10, Key::F10},
        {"F12", SDL_SCANCODE_F12, SDLK_F12, Key::F12},
        {"F13 is no key of ours", SDL_SCANCODE_F13, SDLK_F13, Key::Other},
        {"keypad 0", SDL_SCANCODE_KP_0, SDLK_KP_0, Key::Keypad0},
        {"keypad 3", SDL_SCANCODE_KP_3, SDLK_KP_3, Key::Keypad3},
        {"keypad 9", SDL_SCANCODE_KP_9, SDLK_KP_9, Key::Keypad9},
        {"keypad period", SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, Key::KeypadPeriod},
        {"left Shift", SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, Key::Shift},
        {"right Shift", SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, Key::Shift},
        {"left Ctrl", SDL_SCANCODE_LCTRL, SDLK_LCTRL, Key::Control},
        {"right Ctrl", SDL_SCANCODE_RCTRL, SDLK_RCTRL, Key::Control},
        {"left Alt", SDL_SCANCODE_LALT, SDLK_LALT, Key::Alt},
        {"right Alt (AltGr)", SDL_SCANCODE_RALT, SDLK_RALT, Key::Alt},
        {"Caps Lock", SDL_SCANCODE_CAPSLOCK, SDLK_CAPSLOCK, Key::CapsLock},
        {"Num Lock", SDL_SCANCODE_NUMLOCKCLEAR, SDLK_NUMLOCKCLEAR, Key::NumLock},
        {"digit 1", SDL_SCANCODE_1, SDLK_1, Key::Other},
        {"space", SDL_SCANCODE_SPACE, SDLK_SPACE, Key::Other},
        {"unknown", SDL_SCANCODE_UNKNOWN, SDLK_UNKNOWN, Key::Other},
    };
    for (const Case& c : cases) {
        SDL_Keysym keysym{};
        keysym.scancode = c.scancode;
        keysym.sym = c.sym;
        // The mapping is checked by itself first, then through a whole event below, so a failure
        // shows which of the two steps is wrong.
        EXPECT_EQ(keyOf(keysym), c.expected) << c.what;
        const std::vector<PlatformEvent> events = translate(keyDown(c.scancode, c.sym));
        // ASSERT rather than EXPECT, because events[0] on an empty vector would be undefined
        // behaviour; a wrong count ends the test at this row.
        ASSERT_EQ(events.size(), 1u) << c.what;
        EXPECT_EQ(events[0].type, PlatformEventType::KeyDown) << c.what;
        EXPECT_EQ(events[0].key, c.expected) << c.what;
    }
}

// modifiersOf() folds the left and right bits of SDL's mask into one flag each. Caps Lock, the GUI
// key and KMOD_MODE must set none of the four flags, and the last row checks that combined bits
// don't disturb each other.
TEST(SdlKeys, ModifiersFromEitherSideAndNumLock)
{
    struct Case {
        Uint16 mod;
        KeyModifiers expected;
    };
    // Members a row doesn't name keep their defaults, and all four are compared, so a row for
    // Shift also fails if Ctrl, Alt or Num Lock is set with it.
    const Case cases[] = {
        {KMOD_NONE, {}},
        {KMOD_LSHIFT, {.shift = true}},
        {KMOD_RSHIFT, {.shift = true}},
        {KMOD_LCTRL, {.ctrl = true}},
        {KMOD_RCTRL, {.ctrl = true}},
        {KMOD_LALT, {.alt = true}},
        {KMOD_RALT, {.alt = true}},
        {KMOD_NUM, {.numLock = true}},
        {KMOD_CAPS, {}},
        {KMOD_LGUI, {}},
        {KMOD_MODE, {}},
        {static_cast<Uint16>(KMOD_LSHIFT | KMOD_RCTRL | KMOD_LALT | KMOD_NUM | KMOD_CAPS),
         {.shift = true, .ctrl = true, .alt = true, .numLock = true}},
    };
    for (const Case& c : cases) {
        const KeyModifiers m = modifiersOf(c.mod);
        // The flags are compared one at a time so that a failure names the modifier; the mask is
        // printed in hexadecimal, where its bits are easy to read.
        EXPECT_EQ(m.shift, c.expected.shift) << std::hex << c.mod;
        EXPECT_EQ(m.ctrl, c.expected.ctrl) << std::hex << c.mod;
        EXPECT_EQ(m.alt, c.expected.alt) << std::hex << c.mod;
        EXPECT_EQ(m.numLock, c.expected.numLock) << std::hex << c.mod;
    }
}

TEST(SdlKeys, KeyDownCarriesItsModifiersAndRepeat)
{
    // Two modifiers are set and two are not, so the checks below would notice flags that are
    // swapped as well as flags that are lost.
    const std::vector<PlatformEvent> events = translate(
        keyDown(SDL_SCANCODE_LEFT, SDLK_LEFT, static_cast<Uint16>(KMOD_LSHIFT | KMOD_NUM), true));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].key, Key::Left);
    EXPECT_TRUE(events[0].modifiers.shift);
    EXPECT_FALSE(events[0].modifiers.ctrl);
    EXPECT_FALSE(events[0].modifiers.alt);
    EXPECT_TRUE(events[0].modifiers.numLock);
    EXPECT_TRUE(events[0].repeat);
    // A key-up gives no event.
    EXPECT_TRUE(translate(keyEvent(SDL_KEYUP, SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_NONE)).empty());
}

// A first press of Enter with Alt held becomes one FullScreenToggle and no KeyDown, with either
// Alt, either Enter, and Ctrl held or not. A repeat gives no event at all, so holding the keys
// neither toggles again nor lets an Enter through.
TEST(SdlKeys, AltEnterTogglesFullScreenOnceAndItsEnterIsNotDelivered)
{
    struct Case {
        const char* what;
        SDL_Scancode scancode;
        SDL_Keycode sym;
        Uint16 mod;
        bool repeat;
        // Compared with the number of all events, so it also rules out a KeyDown delivered beside
        // the toggle.
        size_t toggles;
    };
    const Case cases[] = {
        {"Alt+Enter", SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT, false, 1},
        {"right Alt+keypad Enter", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, KMOD_RALT, false, 1},
        {"Ctrl+Alt+Enter", SDL_SCANCODE_RETURN, SDLK_RETURN,
         static_cast<Uint16>(KMOD_LCTRL | KMOD_LALT), false, 1},
        {"Alt+Enter held: no flipping back and forth", SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT,
         true, 0},
    };
    for (const Case& c : cases) {
        // The context says that the key types a carriage return, its own character, so this text
        // must not make the press look like an AltGr character.
        const std::vector<PlatformEvent> events =
            translate(keyDown(c.scancode, c.sym, c.mod, c.repeat), KeyContext{c.sym, "\r"});
        ASSERT_EQ(events.size(), c.toggles) << c.what;
        for (const PlatformEvent& event : events) {
            EXPECT_EQ(event.type, PlatformEventType::FullScreenToggle) << c.what;
        }
    }
}

// With Alt held and Ctrl not, a key whose text is a valid character other than its own is taken as
// AltGr typing, and its key-down is dropped. German AltGr+Q gives "@" where the key's own
// character is q, so no combination is delivered. If the text is the key's own letter in either
// case, empty or malformed, or if the key's own code is no printable character, the key-down
// stays.
TEST(SdlKeys, AltGraphTypesItsCharacterAndNoAltCombination)
{
    struct Case {
        const char* what;
        Uint16 mod;
        // The key code here is the one that the text is compared with; it can differ from the code
        // in the event, as in the F4 and Escape rows.
        KeyContext context;
        bool keyDown; // the Q key-down is delivered, as a combination
    };
    const Case cases[] = {
        {"German AltGr+Q types @", KMOD_RALT, {SDLK_q, "@"}, false},
        {"AltGr types a character beyond ASCII", KMOD_RALT, {SDLK_q, "\xE2\x82\xAC"}, false},
        {"Alt+Q types its own q", KMOD_LALT, {SDLK_q, "q"}, true},
        {"Alt+Shift+Q types its own Q",
         static_cast<Uint16>(KMOD_LALT | KMOD_LSHIFT),
         {SDLK_q, "Q"},
         true},
        {"Ctrl+Alt+Q stays a combination whatever it types",
         static_cast<Uint16>(KMOD_LCTRL | KMOD_RALT),
         {SDLK_q, "@"},
         true},
        {"no text behind the key", KMOD_RALT, {SDLK_q, ""}, true},
        {"malformed text behind the key", KMOD_RALT, {SDLK_q, "\xFF"}, true},
        {"a key whose own code is no character", KMOD_RALT, {SDLK_F4, "@"}, true},
        {"a key that types a control code of its own", KMOD_RALT, {SDLK_ESCAPE, "@"}, true},
    };
    for (const Case& c : cases) {
        // One keyboard serves the three translations of a row, because the decision made at the
        // key-down has to reach the text that follows.
        SdlKeyboard keyboard;
        // The event is the Q key in every row and just its modifiers and context vary, which is
        // why Key::Q is expected below even for the F4 and Escape rows.
        const std::vector<PlatformEvent> down =
            translate(keyboard, keyDown(SDL_SCANCODE_Q, SDLK_q, c.mod), c.context);
        ASSERT_EQ(down.size(), c.keyDown ? 1u : 0u) << c.what;
        if (c.keyDown) {
            EXPECT_EQ(down[0].key, Key::Q) << c.what;
            EXPECT_TRUE(down[0].modifiers.alt) << c.what;
        }
        // The character that follows counts as typed without Alt only after AltGr.
        const std::vector<PlatformEvent> typed = translate(keyboard, textInput("@"));
        ASSERT_EQ(typed.size(), 1u) << c.what;
        // A dropped key-down and text without Alt go together, so one flag gives both
        // expectations. In the German row there are 0 key events and "@" comes without Alt; in the
        // Alt+Q row there is 1 and the text keeps Alt.
        EXPECT_EQ(typed[0].modifiers.alt, c.keyDown) << c.what;
        // And only that one.
        const std::vector<PlatformEvent> next = translate(keyboard, textInput("x"));
        ASSERT_EQ(next.size(), 1u) << c.what;
        // No key event came in between, so Alt still counts as held: the exemption is used up by
        // one text event and doesn't clear the keyboard's modifiers.
        EXPECT_TRUE(next[0].modifiers.alt) << c.what;
    }
}

// Text events get their modifiers from the keyboard's state, here the Shift of the key-down sent
// before them, and each code point of one SDL text becomes an event of its own.
TEST(SdlKeys, TextGivesOneEventPerCodePointWithTheModifiersOfItsKey)
{
    struct Case {
        const char* what;
        std::string_view text;
        std::vector<char32_t> codePoints;
    };
    // After a malformed sequence decoding moves on by one byte, so the two bytes E2 82 give two
    // U+FFFD and the surrogate's three bytes give three. The literal with FF is split before its b
    // because b is a hexadecimal digit and would otherwise be read as part of the escape.
    const Case cases[] = {
        {"ASCII", "a", {U'a'}},
        {"two bytes", "\xC3\xA9", {U'\u00E9'}},
        {"three bytes", "\xE2\x82\xAC", {U'\u20AC'}},
        {"four bytes", "\xF0\x9F\x98\x80", {U'\U0001F600'}},
        {"several at once", "a\xC3\xA9z", {U'a', U'\u00E9', U'z'}},
        {"a malformed byte becomes U+FFFD and decoding goes on",
         "a\xFF"
         "b",
         {U'a', U'\uFFFD', U'b'}},
        {"a cut-off sequence", "\xE2\x82", {U'\uFFFD', U'\uFFFD'}},
        {"an overlong form", "\xC0\xAF", {U'\uFFFD', U'\uFFFD'}},
        {"a surrogate", "\xED\xA0\x80", {U'\uFFFD', U'\uFFFD', U'\uFFFD'}},
        {"nothing", "", {}},
    };
    for (const Case& c : cases) {
        SdlKeyboard keyboard;
        // Sent for its effect on the keyboard; the KeyDown it returns is of no interest here.
        translate(keyboard, keyDown(SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT));
        const std::vector<PlatformEvent> events = translate(keyboard, textInput(c.text));
        // The count must match before the loop uses the index on both vectors; the empty text
        // expects no events and skips the loop.
        ASSERT_EQ(events.size(), c.codePoints.size()) << c.what;
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].type, PlatformEventType::TextInput) << c.what;
            EXPECT_EQ(events[i].codePoint, c.codePoints[i]) << c.what;
            EXPECT_TRUE(events[i].modifiers.shift) << c.what;
        }
    }
}

TEST(SdlKeys, TextTakesTheStateOfTheLatestKeyEventAndStaysInItsArray)
{
    SdlKeyboard keyboard;
    translate(keyboard, keyDown(SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT));
    // A key-up returns no event but must still update the modifiers, or the "a" below would be
    // reported with a Shift that has been released.
    translate(keyboard, keyEvent(SDL_KEYUP, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_NONE));
    const std::vector<PlatformEvent> released = translate(keyboard, textInput("a"));
    ASSERT_EQ(released.size(), 1u);
    EXPECT_FALSE(released[0].modifiers.shift);

    // 32 bytes and no terminating zero: all of them, and nothing beyond.
    const std::vector<PlatformEvent> full =
        translate(keyboard, textInput(std::string(32, 'k') + "tail"));
    // The array holds 32 k's and no zero, so decoding has to stop at the array's size; searching
    // for a terminator alone would read on past it. The last code point is k because "tail" was
    // cut off by textInput().
    ASSERT_EQ(full.size(), 32u);
    EXPECT_EQ(full.back().codePoint, U'k');
}

TEST(SdlKeys, OtherEventsGiveNothing)
{
    // The braces turn SDL's enumerators into Uint32, the type of event.type, so the loop runs over
    // plain numbers and a failure prints one.
    for (const Uint32 type : {Uint32{SDL_MOUSEMOTION}, Uint32{SDL_WINDOWEVENT}, Uint32{SDL_QUIT}}) {
        SDL_Event event{};
        event.type = type;
        EXPECT_TRUE(translate(event).empty()) << type;
    }
}
