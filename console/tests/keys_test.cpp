// KeyQueue and the mapping of window events to key codes: the whole table by
// calling the mapping as the window thread does, and the path through the real
// window thread on the fake backend.
#include "console/console.h"
#include "console/keymap.h"
#include "console/screen.h"
#include "platform/fake_platform.h"
#include "text/encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void drainKeys()
{
    // Draining stops when nothing is waiting, not at the first empty string, since a queued code 0
    // also polls as one.
    while (keyWaiting()) {
        pollKey();
    }
}

std::vector<std::string> pollAll()
{
    std::vector<std::string> keys;
    while (keyWaiting()) {
        // A waiting code 0 adds an empty string here, so the result keeps one entry for each
        // queued key.
        keys.push_back(pollKey());
    }
    return keys;
}

// What one event queues, handled as the window thread handles it.
std::vector<std::string> keysFor(const PlatformEvent& event, bool windowActive = true)
{
    // Keys left from earlier calls are removed first, so the result holds only what this event
    // queued.
    drainKeys();
    {
        // queueKeysForEvent is called with the screen lock held, as on the window thread. The
        // block ends before pollAll, so the polling runs without it.
        std::lock_guard lock(screen().lock);
        queueKeysForEvent(event, windowActive);
    }
    return pollAll();
}

std::string extended(int secondByte)
{
    // Builds the string that pollKey gives for an extended key, the byte 0xFF and then the second
    // byte: extended(0x48) is 0xFF followed by 'H'.
    return {'\xFF', static_cast<char>(secondByte)};
}
std::string byte(int code)
{
    // The cast keeps the low eight bits, so byte(0x82) compares equal to a polled byte 0x82 even
    // where char is signed.
    return std::string(1, static_cast<char>(code));
}
// An empty list means that no key was queued. It differs from a list with one empty string, which
// is what a queued code 0 gives.
const std::vector<std::string> nothing;

KeyModifiers mods(bool shift, bool ctrl, bool alt, bool numLock = false)
{
    KeyModifiers held;
    held.shift = shift;
    held.ctrl = ctrl;
    held.alt = alt;
    held.numLock = numLock;
    return held;
}
// Num Lock is off in these four sets; tests that need it on call mods with a fourth argument.
const KeyModifiers plain = mods(false, false, false);
const KeyModifiers shift = mods(true, false, false);
const KeyModifiers ctrl = mods(false, true, false);
const KeyModifiers alt = mods(false, false, true);

// A key press and the character it types are separate events. This one carries no code point and
// text() sets no key, so each half of the mapping can be tested by itself.
PlatformEvent keyDown(Key key, KeyModifiers held = {}, bool repeat = false)
{
    PlatformEvent event;
    event.type = PlatformEventType::KeyDown;
    event.key = key;
    event.modifiers = held;
    event.repeat = repeat;
    return event;
}

PlatformEvent text(char32_t codePoint, KeyModifiers held = {})
{
    PlatformEvent event;
    event.type = PlatformEventType::TextInput;
    event.codePoint = codePoint;
    event.modifiers = held;
    return event;
}

PlatformEvent closeRequest()
{
    PlatformEvent event;
    event.type = PlatformEventType::CloseRequest;
    return event;
}

Key keyAt(Key first, int offset)
{
    // Relies on the letters having consecutive values in Key: keyAt(Key::A, 16) is Key::Q.
    return static_cast<Key>(static_cast<int>(first) + offset);
}

// Decodes UTF-8 text into code points, for tables written as characters.
std::vector<char32_t> codePoints(const std::string& utf8)
{
    std::vector<char32_t> points;
    // The step depends on the length of each character, so the loop advances at its end. The text
    // must be complete, valid UTF-8, because nothing here checks it.
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<uint8_t>(utf8[i]);
        // The lead byte tells the length, and the mask on the next line drops its length bits. For
        // é, 0xC3 0xA9, the length is 2, 0xC3 & 0x1F gives 3, and adding the low six bits of 0xA9
        // gives 0xE9.
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            point = (point << 6) | (static_cast<uint8_t>(utf8[i + static_cast<size_t>(k)]) & 0x3F);
        }
        points.push_back(point);
        i += static_cast<size_t>(length);
    }
    return points;
}

// These tests call the mapping directly and open no window. The queue outlives each test, so it is
// emptied before and after.
class KeyQueueTest : public ::testing::Test {
  protected:
    void SetUp() override { drainKeys(); }
    void TearDown() override { drainKeys(); }

    static void post(int32_t code, int count = 1)
    {
        // postKey does not run on the window thread here, so this helper takes the lock in its
        // place.
        std::lock_guard lock(screen().lock);
        postKey(code, count);
    }
};

TEST_F(KeyQueueTest, SixteenKeysLoseTheFirstAndKeepFifteenInOrder)
{
    // 'a' to 'p' are sixteen keys. The queue holds fifteen and gives up the oldest, so 'a' is lost
    // and the newest key is kept.
    for (char c = 'a'; c <= 'p'; ++c) {
        post(c);
    }
    std::vector<std::string> expected;
    for (char c = 'b'; c <= 'p'; ++c) {
        expected.push_back(byte(c));
    }
    EXPECT_EQ(pollAll(), expected);
    EXPECT_EQ(pollKey(), "");
}

TEST_F(KeyQueueTest, EmptyQueuePollsEmptyAndCodeZeroCountsAsWaiting)
{
    EXPECT_FALSE(keyWaiting());
    EXPECT_EQ(pollKey(), "");

    // A queued 0 and an empty queue both poll as "", and only keyWaiting tells them apart. The
    // poll must still remove the entry, or loops that drain the queue would not end.
    post(0);
    EXPECT_TRUE(keyWaiting());
    EXPECT_EQ(pollKey(), "");
    EXPECT_FALSE(keyWaiting());
}

TEST_F(KeyQueueTest, CodesBecomeOneOrTwoBytes)
{
    post('1');
    post(255);
    // The low byte comes out first and the upper byte second, so 0x48FF gives 0xFF, 0x48. The 255
    // posted before it has an upper byte of 0 and stays a single byte.
    post(0x48FF);
    post(closeKeyCode);
    post('x', 3); // an auto-repeat count
    const std::vector<std::string> expected = {"1", "\xFF", extended(0x48), extended(0x6B), "x",
                                               "x", "x"};
    const std::vector<std::string> polled = pollAll();
    EXPECT_EQ(polled, expected);
    EXPECT_NE(polled[2], "1") << "an arrow never equals a one-byte string";
}

TEST_F(KeyQueueTest, PauseLeavesWaitingKeysAlone)
{
    post('k');
    // The key was queued before the pause and must still be there afterwards, so typing ahead is
    // not lost.
    pause(1);
    EXPECT_TRUE(keyWaiting());
    EXPECT_EQ(pollKey(), "k");
}

// One key with the second byte expected for each modifier held alone. For combinations, the test
// picks the column of the strongest modifier.
struct ExtendedRow {
    Key key;
    int plain;
    int shift;
    int ctrl;
    int alt;
};

TEST_F(KeyQueueTest, EditingAndFunctionKeysGiveTheirSecondBytes)
{
    // Shift changes nothing for the arrows and editing keys, but gives function keys a code of
    // their own. F1 to F10 run without gaps in each column, for example 0x54 to 0x5D with Shift;
    // F11 and F12 lie outside these runs, from 0x85 on, so they cannot be computed from F1.
    const ExtendedRow rows[] = {
        {Key::Up, 0x48, 0x48, 0x8D, 0x98},     {Key::Down, 0x50, 0x50, 0x91, 0xA0},
        {Key::Left, 0x4B, 0x4B, 0x73, 0x9B},   {Key::Right, 0x4D, 0x4D, 0x74, 0x9D},
        {Key::Home, 0x47, 0x47, 0x77, 0x97},   {Key::End, 0x4F, 0x4F, 0x75, 0x9F},
        {Key::PageUp, 0x49, 0x49, 0x84, 0x99}, {Key::PageDown, 0x51, 0x51, 0x76, 0xA1},
        {Key::Insert, 0x52, 0x52, 0x92, 0xA2}, {Key::Delete, 0x53, 0x53, 0x93, 0xA3},
        {Key::F1, 0x3B, 0x54, 0x5E, 0x68},     {Key::F2, 0x3C, 0x55, 0x5F, 0x69},
        {Key::F3, 0x3D, 0x56, 0x60, 0x6A},     {Key::F4, 0x3E, 0x57, 0x61, 0x6B},
        {Key::F5, 0x3F, 0x58, 0x62, 0x6C},     {Key::F6, 0x40, 0x59, 0x63, 0x6D},
        {Key::F7, 0x41, 0x5A, 0x64, 0x6E},     {Key::F8, 0x42, 0x5B, 0x65, 0x6F},
        {Key::F9, 0x43, 0x5C, 0x66, 0x70},     {Key::F10, 0x44, 0x5D, 0x67, 0x71},
        {Key::F11, 0x85, 0x87, 0x89, 0x8B},    {Key::F12, 0x86, 0x88, 0x8A, 0x8C},
    };
    for (const ExtendedRow& row : rows) {
        const int key = static_cast<int>(row.key);
        EXPECT_EQ(keysFor(keyDown(row.key, plain)), std::vector{extended(row.plain)})
            << "key " << key;
        EXPECT_EQ(keysFor(keyDown(row.key, shift)), std::vector{extended(row.shift)})
            << "key " << key;
        EXPECT_EQ(keysFor(keyDown(row.key, ctrl)), std::vector{extended(row.ctrl)})
            << "key " << key;
        EXPECT_EQ(keysFor(keyDown(row.key, alt)), std::vector{extended(row.alt)}) << "key " << key;
        // Alt over Ctrl over Shift.
        EXPECT_EQ(keysFor(keyDown(row.key, mods(true, true, false))),
                  std::vector{extended(row.ctrl)})
            << "key " << key;
        EXPECT_EQ(keysFor(keyDown(row.key, mods(false, true, true))),
                  std::vector{extended(row.alt)})
            << "key " << key;
        EXPECT_EQ(keysFor(keyDown(row.key, mods(true, true, true))), std::vector{extended(row.alt)})
            << "key " << key;
        // Num Lock changes none of them.
        EXPECT_EQ(keysFor(keyDown(row.key, mods(false, false, false, true))),
                  std::vector{extended(row.plain)})
            << "key " << key;
    }
}

TEST_F(KeyQueueTest, KeypadEditsOnlyWithNumLockOffAndWithoutShiftOrAlt)
{
    // Each keypad key is paired with the editing key it stands for, so the expected codes come
    // from the mapping already checked for those keys.
    const std::pair<Key, Key> keypad[] = {
        {Key::Keypad8, Key::Up},     {Key::Keypad2, Key::Down},
        {Key::Keypad4, Key::Left},   {Key::Keypad6, Key::Right},
        {Key::Keypad7, Key::Home},   {Key::Keypad1, Key::End},
        {Key::Keypad9, Key::PageUp}, {Key::Keypad3, Key::PageDown},
        {Key::Keypad0, Key::Insert}, {Key::KeypadPeriod, Key::Delete},
    };
    for (const auto& [padKey, editingKey] : keypad) {
        const int key = static_cast<int>(padKey);
        EXPECT_EQ(keysFor(keyDown(padKey, plain)), keysFor(keyDown(editingKey, plain)))
            << "key " << key;
        EXPECT_EQ(keysFor(keyDown(padKey, ctrl)), keysFor(keyDown(editingKey, ctrl)))
            << "key " << key;
        // With Shift or Alt held the key-down queues nothing, although the editing key itself has
        // codes for both.
        EXPECT_EQ(keysFor(keyDown(padKey, shift)), nothing) << "key " << key;
        EXPECT_EQ(keysFor(keyDown(padKey, alt)), nothing) << "key " << key;
        // Num Lock also stops the Ctrl combinations, which work while it is off.
        for (const KeyModifiers& held :
             {mods(false, false, false, true), mods(false, true, false, true)}) {
            EXPECT_EQ(keysFor(keyDown(padKey, held)), nothing) << "key " << key << " with Num Lock";
        }
    }
    // The loop only compares two results of the mapping and would also pass if both were empty, so
    // one code is checked as a fixed value.
    EXPECT_EQ(keysFor(keyDown(Key::Keypad8, plain)), std::vector{extended(0x48)});
    EXPECT_EQ(keysFor(keyDown(Key::Keypad5, plain)), nothing);
}

TEST_F(KeyQueueTest, AltLetterGivesTheScanCodeOfItsPositionAndCtrlLetterItsControlCode)
{
    // The codes follow the key's place on the keyboard, not the alphabet. Each row starts at its
    // own code and counts up from left to right: Alt+Q is 0x10, Alt+W 0x11 and Alt+M 0x2C + 6 =
    // 0x32.
    const std::pair<const char*, int> keyboardRows[] = {
        {"QWERTYUIOP", 0x10}, {"ASDFGHJKL", 0x1E}, {"ZXCVBNM", 0x2C}};
    for (const auto& [letters, firstCode] : keyboardRows) {
        for (int i = 0; letters[i] != '\0'; ++i) {
            const Key key = keyAt(Key::A, letters[i] - 'A');
            const std::vector expected{extended(firstCode + i)};
            EXPECT_EQ(keysFor(keyDown(key, alt)), expected) << "Alt+" << letters[i];
            // Alt outranks Ctrl and Shift for letters too, so the code is the same as with Alt
            // alone.
            EXPECT_EQ(keysFor(keyDown(key, mods(true, true, true))), expected)
                << "Ctrl+Shift+Alt+" << letters[i];
        }
    }
    for (int i = 0; i < 26; ++i) {
        const Key key = keyAt(Key::A, i);
        // Ctrl counts through the alphabet, from 1 for A to 26 for Z, and holding Shift as well
        // makes no difference.
        EXPECT_EQ(keysFor(keyDown(key, ctrl)), std::vector{byte(i + 1)})
            << "Ctrl+" << char('A' + i);
        EXPECT_EQ(keysFor(keyDown(key, mods(true, true, false))), std::vector{byte(i + 1)});
        // The letter itself arrives as text.
        EXPECT_EQ(keysFor(keyDown(key, plain)), nothing);
        EXPECT_EQ(keysFor(keyDown(key, shift)), nothing);
    }
}

TEST_F(KeyQueueTest, ControlKeysGiveTheirCharacters)
{
    // The expected value is a list, because some combinations queue no key at all.
    struct Case {
        Key key;
        KeyModifiers held;
        std::vector<std::string> expected;
    };
    // Ctrl turns Enter's 13 into 10, on the keypad as well, and inputLine accepts either as the
    // end of a line. Ctrl+H gives 8, so it cannot be told from Backspace once it is queued.
    const Case cases[] = {
        {Key::Enter, plain, {byte(13)}},
        {Key::Enter, shift, {byte(13)}},
        {Key::Enter, ctrl, {byte(10)}},
        {Key::KeypadEnter, plain, {byte(13)}},
        {Key::KeypadEnter, ctrl, {byte(10)}},
        {Key::Enter, alt, nothing}, // the full-screen switch
        {Key::KeypadEnter, alt, nothing},
        {Key::Escape, plain, {byte(27)}},
        {Key::Tab, plain, {byte(9)}},
        {Key::Tab, shift, {byte(9)}},
        {Key::Backspace, plain, {byte(8)}},
        {Key::Backspace, shift, {byte(8)}},
        {Key::H, ctrl, {byte(8)}},
        {Key::F4, alt, {extended(0x6B)}},
        // Other combinations, from the PC extended set; Ctrl+Backspace types DEL.
        {Key::Escape, alt, {extended(0x01)}},
        {Key::Backspace, alt, {extended(0x0E)}},
        {Key::Tab, ctrl, {extended(0x94)}},
        {Key::Tab, alt, {extended(0xA5)}},
        {Key::Backspace, ctrl, {byte(127)}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keysFor(keyDown(c.key, c.held)), c.expected) << "key " << static_cast<int>(c.key);
    }
    // Alt+F4 and the close box must look the same to a program, so one check for the close code
    // covers both.
    EXPECT_EQ(keysFor(keyDown(Key::F4, alt)), keysFor(closeRequest()));
    // closeKeyCode holds 255 in its low byte; the shift leaves the second byte, 0x6B, which
    // extended() expects.
    EXPECT_EQ(keysFor(closeRequest()), std::vector{extended(closeKeyCode >> 8)});
}

TEST_F(KeyQueueTest, KeysThatTypeNothingQueueNothing)
{
    const Key silent[] = {Key::None,     Key::Shift,   Key::Control, Key::Alt,
                          Key::CapsLock, Key::NumLock, Key::Other};
    for (const Key key : silent) {
        // The four low bits stand for Shift, Ctrl, Alt and Num Lock, so 0 to 15 covers every
        // combination; 5, for example, is Shift with Alt.
        for (int bits = 0; bits < 16; ++bits) {
            const KeyModifiers held = mods(bits & 1, bits & 2, bits & 4, bits & 8);
            EXPECT_EQ(keysFor(keyDown(key, held)), nothing)
                << "key " << static_cast<int>(key) << " mods " << bits;
        }
    }
}

TEST_F(KeyQueueTest, AltCombinationsAndF10OnlyWhileTheWindowIsActive)
{
    // The second argument says that the window is inactive. Alt alone is then ignored with
    // letters, arrows and F4, and F10 is ignored even without Alt.
    EXPECT_EQ(keysFor(keyDown(Key::X, alt), false), nothing);
    EXPECT_EQ(keysFor(keyDown(Key::Up, alt), false), nothing);
    EXPECT_EQ(keysFor(keyDown(Key::F4, alt), false), nothing);
    EXPECT_EQ(keysFor(keyDown(Key::F10, plain), false), nothing);
    EXPECT_EQ(keysFor(keyDown(Key::F10, shift), false), nothing);
    // Ordinary key-downs, Ctrl+Alt included, and the close box still count.
    EXPECT_EQ(keysFor(keyDown(Key::Up, plain), false), std::vector{extended(0x48)});
    EXPECT_EQ(keysFor(keyDown(Key::Enter, plain), false), std::vector{byte(13)});
    // Ctrl held together with Alt lifts the restriction, and the code is still that of Alt+X: 0x2C
    // for Z plus 1.
    EXPECT_EQ(keysFor(keyDown(Key::X, mods(false, true, true)), false),
              std::vector{extended(0x2D)});
    EXPECT_EQ(keysFor(closeRequest(), false), std::vector{extended(0x6B)});
    // The same key counts again in an active window, so the empty results above come from the
    // inactive state and not from the key.
    EXPECT_EQ(keysFor(keyDown(Key::F10, plain), true), std::vector{extended(0x44)});
}

TEST_F(KeyQueueTest, EveryAutoRepeatEventQueuesOneCode)
{
    drainKeys();
    {
        // keysFor would empty the queue between events, so the three are queued by hand to show
        // that their codes add up.
        std::lock_guard lock(screen().lock);
        queueKeysForEvent(keyDown(Key::Left), true);
        queueKeysForEvent(keyDown(Key::Left, {}, true), true);
        queueKeysForEvent(keyDown(Key::Left, {}, true), true);
    }
    EXPECT_EQ(pollAll(), std::vector<std::string>(3, extended(0x4B)));
}

TEST_F(KeyQueueTest, TypedCharactersArriveAsCodePage437)
{
    for (char32_t c = 32; c <= 126; ++c) {
        // Printable ASCII keeps its value, so the expected byte is the code point itself.
        EXPECT_EQ(keysFor(text(c)), std::vector{byte(static_cast<int>(c))})
            << "U+" << std::hex << int(c);
    }
    // The upper half in order, written as the characters it shows.
    const std::vector<char32_t> upper =
        codePoints("ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
                   "└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0");
    // The position in the table is the code: ü at index 1 stands for 0x81. A character missing
    // from the literal would shift the ones behind it, so the test stops here if the count is
    // wrong.
    ASSERT_EQ(upper.size(), 128U);
    for (size_t i = 0; i < upper.size(); ++i) {
        EXPECT_EQ(keysFor(text(upper[i])), std::vector{byte(static_cast<int>(0x80 + i))})
            << "U+" << std::hex << int(upper[i]);
        // Checks the opposite direction as well, so that a typed character and the one shown for
        // its byte agree.
        EXPECT_EQ(codePage437ToUnicode(static_cast<uint8_t>(0x80 + i)), upper[i]);
    }
}

TEST_F(KeyQueueTest, CharactersThatCodePage437LacksBecomeAnEquivalentOrAQuestionMark)
{
    // The pairs cover letters that lose their accent, typographic quotes and dashes, and
    // characters with no substitute. The numeric entries guard against cutting a code point to its
    // low byte, which would turn 0x263A into ':' (0x3A). The last two are a surrogate and the
    // first value beyond Unicode's range.
    const std::pair<char32_t, char> cases[] = {
        {U'ã', 'a'},
        {U'Ā', 'A'},
        {U'ő', 'o'},
        {U'Ł', 'L'},
        {U'š', 's'},
        {U'Ž', 'Z'},
        {U'Ø', 'O'},
        {U'Ý', 'Y'},
        {U'‘', '\''},
        {U'’', '\''},
        {U'“', '"'},
        {U'”', '"'},
        {U'–', '-'},
        {U'—', '-'},
        {U'Ａ', 'A'},
        {U'€', '?'},
        {U'Œ', '?'},
        {U'☺', '?'},
        {U'◙', '?'}, // code page 437's glyph for 10:
                     // typed, it must not end the
                     // line
        {U'⌂', '?'},
        {U'😀', '?'},
        {0x0141, 'L'}, // low byte 0x41: never queued as it is
        {0x263A, '?'},
        {0xD800, '?'},
        {0x110000, '?'},
    };
    for (const auto& [codePoint, expected] : cases) {
        EXPECT_EQ(keysFor(text(codePoint)), std::vector{byte(expected)})
            << "U+" << std::hex << int(codePoint);
    }
}

TEST_F(KeyQueueTest, TextEventsOfControlCharactersAndAltCombinationsQueueNothing)
{
    // Enter, Tab, Escape and Backspace are already queued by their key-down events. If the text
    // events counted too, one press would give two keys.
    for (const char32_t c : {0U, 1U, 8U, 9U, 10U, 13U, 26U, 27U, 31U, 127U}) {
        EXPECT_EQ(keysFor(text(c)), nothing) << "code point " << int(c);
    }
    // With Alt held, the key-down has already queued the scan code, so the character that comes
    // with it is dropped.
    EXPECT_EQ(keysFor(text('a', alt)), nothing);
    EXPECT_EQ(keysFor(text('1', mods(true, false, true))), nothing);
    // Ctrl+Alt is how AltGr types: its characters stay.
    EXPECT_EQ(keysFor(text('@', mods(false, true, true))), std::vector{byte('@')});
    EXPECT_EQ(keysFor(text(U'€', mods(false, true, true))), std::vector{byte('?')});
    EXPECT_EQ(keysFor(text('A', shift)), std::vector{byte('A')});
}

// The real window thread on the fake backend: events in, codes out.
class WindowKeys : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The fake platform is reset before the window opens, so the window thread starts from the
        // reset state and not from what an earlier test left behind.
        resetFakePlatform();
        ASSERT_EQ(openWindow(800, 600, 24), 0);
        setTextSize(100, 37);
        drainKeys();
    }
    void TearDown() override
    {
        // Closing comes before draining, so that codes the window thread queued until then are
        // removed as well.
        closeWindow();
        drainKeys();
    }
};

TEST_F(WindowKeys, WindowEventsReachTheQueueInOrder)
{
    pushFakeEvent(text('H'));
    pushFakeEvent(keyDown(Key::Shift, shift)); // no code
    pushFakeEvent(text(U'é', shift));
    pushFakeEvent(keyDown(Key::Up));
    pushFakeEvent(closeRequest());
    pushFakeEvent(keyDown(Key::F4, alt));
    pushFakeEvent(keyDown(Key::Q, alt));
    pushFakeEvent(text('q', alt)); // the text that follows Alt+Q
    pushFakeEvent(keyDown(Key::Enter));
    // The events are handled on the window thread. Polling before it has worked through them could
    // find only the first few codes.
    waitForFakeWindowPasses();
    // Nine events give seven codes, which fit the queue. The Shift key and the text after Alt+Q
    // add nothing, é becomes 0x82, and 0x6B appears twice, once for the close request and once for
    // Alt+F4.
    const std::vector<std::string> expected = {
        "H", "\x82", extended(0x48), extended(0x6B), extended(0x6B), extended(0x10), "\r"};
    EXPECT_EQ(pollAll(), expected);
    EXPECT_TRUE(fakeWindowState().open) << "a close request leaves the window open";
}

TEST_F(WindowKeys, SixteenTypedKeysLoseTheFirst)
{
    for (char c = 'a'; c <= 'p'; ++c) {
        pushFakeEvent(text(static_cast<char32_t>(c)));
    }
    // No key is polled until all sixteen events are handled. A poll in between would make room in
    // the queue, and the first key might not be lost.
    waitForFakeWindowPasses();
    std::string polled;
    for (const std::string& key : pollAll()) {
        polled += key;
    }
    EXPECT_EQ(polled, "bcdefghijklmnop");
}

TEST_F(WindowKeys, AltKeysAreIgnoredWhileTheWindowIsInactive)
{
    PlatformEvent deactivate;
    deactivate.type = PlatformEventType::ActivationChanged;
    deactivate.active = false;
    // Copied from the other event, so the two differ only in the active flag.
    PlatformEvent activate = deactivate;
    activate.active = true;

    // The activation events travel in the same stream as the keys, so each applies to the keys
    // pushed after it. The first Alt+X is dropped, Down still counts without Alt, and the second
    // Alt+X gives 0x2D.
    pushFakeEvent(deactivate);
    pushFakeEvent(keyDown(Key::X, alt));
    pushFakeEvent(keyDown(Key::Down));
    pushFakeEvent(activate);
    pushFakeEvent(keyDown(Key::X, alt));
    waitForFakeWindowPasses();
    const std::vector<std::string> expected = {extended(0x50), extended(0x2D)};
    EXPECT_EQ(pollAll(), expected);
}

} // namespace
