// The window's objects on the accessibility bus, asked as a screen reader
// asks them, without a bus: the calls as messages, the replies read back.
#include "platform/atspi.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

// Interface names as they travel in the messages, shared by calls and expected answers.
constexpr char accessible[] = "org.a11y.atspi.Accessible";
constexpr char text[] = "org.a11y.atspi.Text";
constexpr char properties[] = "org.freedesktop.DBus.Properties";
constexpr uint32_t red = 0xFF0000;

// A window of three rows of 10 cells that most tests start from. Each test gets its own copy, so
// it may change fields such as active or desktopName and ask again.
AtspiTree windowTree()
{
    ScreenText screen;
    screen.columns = 10;
    screen.rows = 3;
    screen.cells = U"  Welcome "
                   U"1. Make   "
                   U"Too short ";
    screen.colours.assign(screen.cells.size(), 0xFFFFFF);
    // Cell 20 is the first of the third row, so just that row is red.
    std::fill(screen.colours.begin() + 20, screen.colours.end(), red);
    screen.caretRow = 1;
    screen.caretColumn = 3;
    AtspiTree tree;
    tree.busName = ":1.7";
    tree.frameName = "Velmarrow. (By Quembly \u2014 January 2015.)";
    tree.active = true;
    // Left, top, width and height on the screen, then the enlargement of 2 that the extents test
    // multiplies by.
    tree.geometry = {100, 50, 1600, 1200, 2};
    tree.text = accessibleText(screen, 0);
    return tree;
}

// Every reply of a test is kept, so that readers over their bodies stay valid.
std::deque<DbusMessage>& keptReplies()
{
    // A deque, because adding at its end leaves references to earlier elements valid; a vector
    // would move them and break the Answers already handed out.
    static std::deque<DbusMessage> replies;
    return replies;
}

// Holds a reference into keptReplies, so it can be dropped at once while a reader made from it
// goes on being used. Each call of in() starts a new reader at the beginning of the body.
struct Answer {
    bool sent = false;
    const DbusMessage& reply;
    DbusReader in() const { return bodyReader(reply); }
};

// Sends one method call to the tree and returns what came back. The signature and the writer of
// the arguments are given separately and must agree; a test of bad input makes them differ on
// purpose. The tree is passed by reference because a call such as Set can change it.
Answer ask(AtspiTree& tree, const std::string& path, const std::string& interface,
           const std::string& member, const std::string& signature = "",
           const std::function<void(DbusWriter&)>& arguments = {})
{
    DbusMessage call;
    call.type = DbusMessageType::MethodCall;
    call.serial = 41;
    call.sender = ":1.3";
    call.path = path;
    call.interface = interface;
    call.member = member;
    call.signature = signature;
    DbusWriter body;
    if (arguments) {
        arguments(body);
    }
    call.body = body.bytes;
    // Through the wire and back, as the bus delivers it.
    const std::vector<uint8_t> bytes = encodeDbusMessage(call);
    DbusMessage delivered;
    EXPECT_TRUE(decodeDbusMessage(bytes.data(), bytes.size(), delivered));
    DbusMessage& reply = keptReplies().emplace_back();
    // The reply is filled in place in the kept deque, never in a local, so that the reference in
    // Answer outlives this function.
    const bool sent = answerAtspiCall(tree, delivered, reply);
    // A reply must carry the serial of the call and go back to its sender, or a bus client could
    // not match it. Errors are held to this as well; with nothing sent there is nothing to
    // compare.
    if (sent) {
        EXPECT_TRUE(isReplyTo(reply, 41));
        EXPECT_EQ(reply.destination, ":1.3");
    }
    return {sent, reply};
}

// Reads a D-Bus (so) struct, a bus name and an object path. Structs start on a multiple of 8, so
// the padding is skipped first, and the name has to be taken before the path because each read
// moves the reader on.
std::pair<std::string, std::string> readReference(DbusReader& in)
{
    in.align(8);
    std::string name = in.string();
    return {name, in.objectPath()};
}

// Reads an a{ss} dictionary and leaves the reader just behind it, so that a test can go on with
// the values that follow.
std::map<std::string, std::string> readAttributes(DbusReader& in)
{
    std::map<std::string, std::string> found;
    const size_t end = in.beginArray(8);
    // Testing failed as well ends the loop on a damaged body, where position might never reach
    // end.
    while (!in.failed && in.position < end) {
        in.align(8);
        // The key is read in a statement of its own: in an assignment the right side is evaluated
        // first, so found[in.string()] = in.string() would swap key and value.
        std::string key = in.string();
        found[key] = in.string();
    }
    return found;
}

// The states come as an array of two 32-bit words. State 12 is bit 12 of the first word; state 33
// would be bit 1 of the second.
bool hasState(const Answer& answer, uint32_t state)
{
    DbusReader in = answer.in();
    // Steps over the length of the array, which would otherwise be read as the first word.
    in.beginArray(4);
    const uint32_t low = in.uint32();
    const uint32_t high = in.uint32();
    return (((state < 32 ? low : high) >> (state % 32)) & 1U) != 0;
}

TEST(Atspi, TheTreeIsApplicationFrameAndTerminal)
{
    AtspiTree tree = windowTree();
    struct Case {
        const char* path;
        uint32_t role;
        const char* roleName;
        std::string name;
        int32_t children;
    };
    const Case cases[] = {
        {atspiRootPath, 75, "application", "Velmarrow", 1},
        {atspiFramePath, 23, "frame", tree.frameName, 1},
        {atspiTerminalPath, 60, "terminal", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ask(tree, c.path, accessible, "GetRole").in().uint32(), c.role);
        EXPECT_EQ(ask(tree, c.path, accessible, "GetRoleName").in().string(), c.roleName);
        // A property comes back as a variant, so its signature stands before the value and must be
        // read first.
        DbusReader name = ask(tree, c.path, properties, "Get", "ss", [](DbusWriter& out) {
                              out.string(accessible);
                              out.string("Name");
                          }).in();
        EXPECT_EQ(name.signature(), "s");
        EXPECT_EQ(name.string(), c.name);
        DbusReader count = ask(tree, c.path, properties, "Get", "ss", [](DbusWriter& out) {
                               out.string(accessible);
                               out.string("ChildCount");
                           }).in();
        // Read only to move on to the number behind it.
        count.signature();
        EXPECT_EQ(count.int32(), c.children);
    }

    DbusReader child =
        ask(tree, atspiFramePath, accessible, "GetChildAtIndex", "i", [](DbusWriter& out) {
            out.int32(0);
        }).in();
    EXPECT_EQ(readReference(child),
              (std::pair<std::string, std::string>{":1.7", atspiTerminalPath}));
    DbusReader none =
        ask(tree, atspiFramePath, accessible, "GetChildAtIndex", "i", [](DbusWriter& out) {
            // The frame has one child, at index 0. Index 1 is answered with the null reference,
            // not with an error.
            out.int32(1);
        }).in();
    EXPECT_EQ(readReference(none).second, "/org/a11y/atspi/null");

    // Set by hand here; in use it comes from the reply to the embed call, as the last test shows.
    tree.desktopName = ":1.1";
    DbusReader parent = ask(tree, atspiRootPath, properties, "Get", "ss", [](DbusWriter& out) {
                            out.string(accessible);
                            out.string("Parent");
                        }).in();
    EXPECT_EQ(parent.signature(), "(so)");
    EXPECT_EQ(readReference(parent), (std::pair<std::string, std::string>{":1.1", atspiRootPath}))
        << "the application's parent is the desktop";

    DbusReader interfaces = ask(tree, atspiTerminalPath, accessible, "GetInterfaces").in();
    // Strings in an array are aligned to 4, for their length field. The names are compared in
    // order, so a new interface has to be added here at its place.
    const size_t end = interfaces.beginArray(4);
    std::vector<std::string> names;
    while (!interfaces.failed && interfaces.position < end) {
        names.push_back(interfaces.string());
    }
    EXPECT_EQ(names, (std::vector<std::string>{accessible, "org.a11y.atspi.Component", text}));
}

TEST(Atspi, TheTerminalIsFocusedWhileTheWindowIsActive)
{
    AtspiTree tree = windowTree();
    // State numbers of AT-SPI, used as bit positions by hasState.
    constexpr uint32_t focused = 12;
    constexpr uint32_t active = 1;
    EXPECT_TRUE(hasState(ask(tree, atspiTerminalPath, accessible, "GetState"), focused));
    EXPECT_TRUE(hasState(ask(tree, atspiFramePath, accessible, "GetState"), active));
    // The same tree is asked again, so the states have to be worked out for each call from the
    // current value of active.
    tree.active = false;
    EXPECT_FALSE(hasState(ask(tree, atspiTerminalPath, accessible, "GetState"), focused));
    EXPECT_FALSE(hasState(ask(tree, atspiFramePath, accessible, "GetState"), active));
}

TEST(Atspi, TextLinesCaretAndAttributes)
{
    AtspiTree tree = windowTree();
    // "  Welcome\n1. Make\nToo short": rows at 0, 10, 18.
    EXPECT_EQ(ask(tree, atspiTerminalPath, text, "GetText", "ii",
                  [](DbusWriter& out) {
                      out.int32(0);
                      // An end of -1 asks for the text up to its end.
                      out.int32(-1);
                  })
                  .in()
                  .string(),
              "  Welcome\n1. Make\nToo short");

    DbusReader line =
        ask(tree, atspiTerminalPath, text, "GetTextAtOffset", "iu", [](DbusWriter& out) {
            out.int32(12);
            out.uint32(5); // the line's start
        }).in();
    // The reply holds the text, then its start and end, and must be read in that order. Offset 12
    // lies in the row that starts at 10; its 7 characters and the break end at 18.
    EXPECT_EQ(line.string(), "1. Make\n");
    EXPECT_EQ(line.int32(), 10);
    EXPECT_EQ(line.int32(), 18);

    DbusReader caret = ask(tree, atspiTerminalPath, properties, "Get", "ss", [](DbusWriter& out) {
                           out.string(text);
                           out.string("CaretOffset");
                       }).in();
    caret.signature();
    // The second row starts at 10 and the caret is 3 cells into it.
    EXPECT_EQ(caret.int32(), 13) << "row 2, column 4";

    DbusReader run =
        ask(tree, atspiTerminalPath, text, "GetAttributeRun", "ib", [](DbusWriter& out) {
            out.int32(20);
            // False asks for the attributes of the run alone, so the background, a default, is
            // left out; the next call passes true and gets both.
            out.boolean(false);
        }).in();
    EXPECT_EQ(readAttributes(run), (std::map<std::string, std::string>{{"fg-color", "255,0,0"}}));
    EXPECT_EQ(run.int32(), 18);
    // The red row starts at 18 and "Too short" has 9 characters, with no break after the last row.
    EXPECT_EQ(run.int32(), 27);
    DbusReader whole =
        ask(tree, atspiTerminalPath, text, "GetAttributeRun", "ib", [](DbusWriter& out) {
            out.int32(2);
            out.boolean(true);
        }).in();
    EXPECT_EQ(readAttributes(whole), (std::map<std::string, std::string>{
                                         {"fg-color", "255,255,255"}, {"bg-color", "0,0,0"}}));

    DbusReader character =
        ask(tree, atspiTerminalPath, text, "GetCharacterAtOffset", "i", [](DbusWriter& out) {
            out.int32(2);
        }).in();
    // The character comes as its code in an int32, not as a string. Offset 2 is the first one
    // after the two leading blanks.
    EXPECT_EQ(character.int32(), 'W');
}

TEST(Atspi, ExtentsFollowTheEnlargedWindow)
{
    AtspiTree tree = windowTree(); // at (100, 50), two screen pixels per pixel
    DbusReader box =
        ask(tree, atspiTerminalPath, text, "GetCharacterExtents", "iu", [](DbusWriter& out) {
            out.int32(12); // row 2, column 3
            out.uint32(0); // on the screen
        }).in();
    // Offset 12 is two cells into the row that starts at 10. A cell is 8 x 16 pixels before
    // enlargement, so the corner is 100 + 32 = 132 and 50 + 32 = 82, and the size is 16 x 32. The
    // four numbers are not in a struct, so no alignment is skipped.
    EXPECT_EQ(box.int32(), 100 + 2 * 8 * 2);
    EXPECT_EQ(box.int32(), 50 + 16 * 2);
    EXPECT_EQ(box.int32(), 16);
    EXPECT_EQ(box.int32(), 32);
    DbusReader offset =
        ask(tree, atspiTerminalPath, text, "GetOffsetAtPoint", "iiu", [](DbusWriter& out) {
            // Three pixels inside the same cell, to show that a point need not be on its corner:
            // 35 / 16 is column 2 and 35 / 32 is row 1, both counted from 0.
            out.int32(100 + 2 * 8 * 2 + 3);
            out.int32(50 + 16 * 2 + 3);
            out.uint32(0);
        }).in();
    EXPECT_EQ(offset.int32(), 12);
    // A range that ends before it starts, however far (the bus sends any
    // int32), is its first character.
    for (const int32_t end : {12, 0, std::numeric_limits<int32_t>::min()}) {
        DbusReader range =
            ask(tree, atspiTerminalPath, text, "GetRangeExtents", "iiu", [end](DbusWriter& out) {
                out.int32(12);
                out.int32(end);
                out.uint32(0);
            }).in();
        EXPECT_EQ(range.int32(), 100 + 2 * 8 * 2) << end;
        EXPECT_EQ(range.int32(), 50 + 16 * 2) << end;
        EXPECT_EQ(range.int32(), 16) << end;
        EXPECT_EQ(range.int32(), 32) << end;
    }
    DbusReader frame = ask(tree, atspiFramePath, "org.a11y.atspi.Component", "GetExtents", "u",
                           [](DbusWriter& out) { out.uint32(1); })
                           .in();
    // Unlike the calls on the text, this one returns a struct, which starts on a multiple of 8.
    frame.align(8);
    EXPECT_EQ(frame.int32(), 0) << "in the window's own coordinates";
    // The top edge is read only to reach the width.
    frame.int32();
    EXPECT_EQ(frame.int32(), 1600);
}

TEST(Atspi, WhatIsNotOfferedIsAnErrorAndNoReplyIsSentWhenNoneIsWanted)
{
    AtspiTree tree = windowTree();
    struct Case {
        const char* path;
        const char* interface;
        const char* member;
        const char* signature;
        const char* error;
    };
    // In turn: a path with no object, an interface the frame does not have, a known method with
    // the wrong arguments, and a member that does not exist. Only the first is about the object;
    // the others count as unknown methods.
    const Case cases[] = {
        {"/org/a11y/atspi/accessible/9", accessible, "GetRole", "",
         "org.freedesktop.DBus.Error.UnknownObject"},
        {atspiFramePath, text, "GetText", "", "org.freedesktop.DBus.Error.UnknownMethod"},
        {atspiTerminalPath, text, "GetText", "s", "org.freedesktop.DBus.Error.UnknownMethod"},
        {atspiTerminalPath, accessible, "Frobnicate", "",
         "org.freedesktop.DBus.Error.UnknownMethod"},
    };
    for (const Case& c : cases) {
        const Answer answer =
            ask(tree, c.path, c.interface, c.member, c.signature, [&](DbusWriter& out) {
                // Writes a body that agrees with the signature, so that the refusal is due to the
                // signature and not to a damaged message.
                if (std::string(c.signature) == "s") {
                    out.string("x");
                }
            });
        EXPECT_TRUE(answer.sent);
        EXPECT_EQ(answer.reply.type, DbusMessageType::Error) << c.member;
        EXPECT_EQ(answer.reply.errorName, c.error) << c.member;
    }
    // Arguments cut short are an error, not a read past them.
    const Answer cut = ask(tree, atspiTerminalPath, properties, "Get", "ss",
                           [](DbusWriter& out) { out.uint32(500); });
    // The signature promises two strings, but the body is a lone 500, which is taken as the length
    // of a string whose bytes are not there.
    EXPECT_EQ(cut.reply.errorName, "org.freedesktop.DBus.Error.InvalidArgs");

    // Built by hand and passed straight to the tree because ask has no way to set flags.
    DbusMessage quiet;
    quiet.type = DbusMessageType::MethodCall;
    quiet.flags = dbusNoReplyExpected;
    quiet.serial = 3;
    quiet.path = atspiRootPath;
    quiet.member = "GetRole";
    DbusMessage reply;
    EXPECT_FALSE(answerAtspiCall(tree, quiet, reply));

    // The registry numbers the application.
    const Answer set = ask(tree, atspiRootPath, properties, "Set", "ssv", [](DbusWriter& out) {
        out.string("org.a11y.atspi.Application");
        out.string("Id");
        // The signature of a variant must be written before its value.
        out.variantSignature("i");
        out.int32(12);
    });
    EXPECT_EQ(set.reply.type, DbusMessageType::MethodReturn);
    // The call changes the tree itself, not just the reply.
    EXPECT_EQ(tree.applicationId, 12);
    const Answer readOnly = ask(tree, atspiRootPath, properties, "Set", "ssv", [](DbusWriter& out) {
        out.string(accessible);
        out.string("Name");
        out.variantSignature("s");
        out.string("other");
    });
    // The arguments are well formed and the property exists, so the refusal can only concern
    // writing to it.
    EXPECT_EQ(readOnly.reply.errorName, "org.freedesktop.DBus.Error.PropertyReadOnly");
}

TEST(Atspi, EventsAreTheSignalsReadersListenFor)
{
    const DbusMessage inserted = textChangedSignal({true, 18, U"**"});
    // The signal is read back field by field in the order of its signature: what happened, offset,
    // length, the text as a variant, then a dictionary.
    EXPECT_EQ(inserted.type, DbusMessageType::Signal);
    EXPECT_EQ(inserted.path, atspiTerminalPath);
    EXPECT_EQ(inserted.interface, "org.a11y.atspi.Event.Object");
    EXPECT_EQ(inserted.member, "TextChanged");
    EXPECT_EQ(inserted.signature, "siiva{sv}");
    DbusReader in = bodyReader(inserted);
    EXPECT_EQ(in.string(), "insert");
    EXPECT_EQ(in.int32(), 18);
    EXPECT_EQ(in.int32(), 2);
    EXPECT_EQ(in.signature(), "s");
    EXPECT_EQ(in.string(), "**");
    // The dictionary is empty but still has a length and padding, which this steps over; only then
    // is the reader at the end.
    in.beginArray(8);
    EXPECT_TRUE(in.atEnd());
    EXPECT_FALSE(in.failed);

    // Read within one expression, while the temporary message still exists. Where several values
    // are read, as for focus below, the message is kept in a variable.
    EXPECT_EQ(bodyReader(textChangedSignal({false, 0, U"a"})).string(), "delete");
    EXPECT_EQ(caretMovedSignal(5).member, "TextCaretMoved");
    const DbusMessage focus = focusChangedSignal(true);
    DbusReader state = bodyReader(focus);
    EXPECT_EQ(state.string(), "focused");
    EXPECT_EQ(state.int32(), 1);
    AtspiTree tree = windowTree();
    // One function makes both window signals and picks the member from tree.active, so the flag
    // has to be set before the call.
    EXPECT_EQ(windowActivationSignal(tree).member, "Activate");
    tree.active = false;
    EXPECT_EQ(windowActivationSignal(tree).interface, "org.a11y.atspi.Event.Window");
    EXPECT_EQ(windowActivationSignal(tree).member, "Deactivate");

    const DbusMessage embed = embedCall(tree);
    EXPECT_EQ(embed.destination, atspiRegistryName);
    EXPECT_EQ(embed.member, "Embed");
    // Plays the part of the registry: a reply to the embed call whose (so) body names the desktop.
    // The body is filled in separately and has to match the signature given here.
    DbusMessage registered = methodReturn(embed, "(so)");
    DbusWriter body;
    body.beginStruct();
    body.string(":1.1");
    body.objectPath(atspiRootPath);
    registered.body = body.bytes;
    takeEmbedReply(tree, registered);
    // The name taken from the reply is what the application then reports as its parent.
    EXPECT_EQ(tree.desktopName, ":1.1");
}

} // namespace
