// The three objects a screen reader finds on the accessibility bus, and
// their events.
#include "platform/atspi.h"

#include "text/font.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace {

// Answers D-Bus calls for a fixed chain of three accessible objects, application, window frame and
// terminal, and builds the signals that report changes. answerAtspiCall turns the path into a Node
// and packs the arguments' reader and the reply's writer into a Call; dispatch hands that to the
// method functions of the interfaces the node offers. Such a function reads its arguments in
// order, writes the body and returns its signature, and a null return becomes an error reply. The
// caller owns the AtspiTree with the text, geometry and names; setting the application's Id and
// the reply to the embed call write to it.
constexpr std::string_view accessibleInterface = "org.a11y.atspi.Accessible";
constexpr std::string_view applicationInterface = "org.a11y.atspi.Application";
constexpr std::string_view componentInterface = "org.a11y.atspi.Component";
constexpr std::string_view textInterface = "org.a11y.atspi.Text";
constexpr std::string_view propertiesInterface = "org.freedesktop.DBus.Properties";
constexpr std::string_view peerInterface = "org.freedesktop.DBus.Peer";
constexpr char objectEvents[] = "org.a11y.atspi.Event.Object";
constexpr char windowEvents[] = "org.a11y.atspi.Event.Window";
// Stands for "no object" in a reference, for instance when a child is asked for that does not
// exist.
constexpr char nullPath[] = "/org/a11y/atspi/null";
// Not one of the paths nodeOf knows, so answerAtspiCall tests for it before it refuses unknown
// objects.
constexpr std::string_view cachePath = "/org/a11y/atspi/cache";

constexpr char unknownMethod[] = "org.freedesktop.DBus.Error.UnknownMethod";
constexpr char unknownObject[] = "org.freedesktop.DBus.Error.UnknownObject";
constexpr char unknownProperty[] = "org.freedesktop.DBus.Error.UnknownProperty";
constexpr char invalidArgs[] = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr char readOnly[] = "org.freedesktop.DBus.Error.PropertyReadOnly";

// The bus's role and state numbers.
constexpr uint32_t roleApplication = 75;
constexpr uint32_t roleFrame = 23;
constexpr uint32_t roleTerminal = 60;
// Each value is a bit's position in the state set, not a mask; statesOf turns it into a word and a
// bit.
enum State : uint32_t {
    stateActive = 1,
    stateEnabled = 8,
    stateFocusable = 11,
    stateFocused = 12,
    stateMultiLine = 17,
    stateSensitive = 24,
    stateShowing = 25,
    stateVisible = 30,
};
constexpr uint32_t coordinatesOnScreen = 0;
constexpr uint32_t layerWindow = 7;

// None stands both for a path that names no object and for a child or an object at a point that is
// not there.
enum class Node : uint8_t { Application, Frame, Terminal, None };

Node nodeOf(std::string_view path)
{
    if (path == atspiRootPath) {
        return Node::Application;
    }
    if (path == atspiFramePath) {
        return Node::Frame;
    }
    if (path == atspiTerminalPath) {
        return Node::Terminal;
    }
    return Node::None;
}

const char* pathOf(Node node)
{
    switch (node) {
    case Node::Application:
        return atspiRootPath;
    case Node::Frame:
        return atspiFramePath;
    case Node::Terminal:
        return atspiTerminalPath;
    case Node::None:
        break;
    }
    return nullPath;
}

// The one place that says which object has which interface: dispatch asks it before running a
// method and interfacesOf before listing a name, so the two agree. None offers nothing.
bool offers(Node node, std::string_view interface)
{
    if (interface == accessibleInterface || interface == propertiesInterface ||
        interface == peerInterface) {
        return node != Node::None;
    }
    if (interface == applicationInterface) {
        return node == Node::Application;
    }
    if (interface == componentInterface) {
        return node == Node::Frame || node == Node::Terminal;
    }
    if (interface == textInterface) {
        return node == Node::Terminal;
    }
    return false;
}

// Properties and Peer are answered but not listed here. The terminal's list is Accessible,
// Component and Text.
std::vector<std::string_view> interfacesOf(Node node)
{
    std::vector<std::string_view> names{accessibleInterface};
    for (const std::string_view name : {applicationInterface, componentInterface, textInterface}) {
        if (offers(node, name)) {
            names.push_back(name);
        }
    }
    return names;
}

// What one call carries through dispatch. in is a cursor over the arguments, so they must be read
// in the order of their signature; out gathers the reply's body. tree and message are references
// and must outlive the Call.
struct Call {
    AtspiTree& tree;
    const DbusMessage& message;
    Node node;
    DbusReader in;
    DbusWriter out;
};

// The bus names an object by the pair of its owner's bus name and its path, the "(so)" in the
// signatures; the struct is opened here, so callers must not open one themselves.
void reference(DbusWriter& out, std::string_view name, std::string_view path)
{
    out.beginStruct();
    out.string(name);
    out.objectPath(path);
}

void ownReference(DbusWriter& out, const AtspiTree& tree, Node node)
{
    reference(out, tree.busName, pathOf(node));
}

// The application's parent lies outside this program: it is the desktop object whose name and path
// takeEmbedReply stores.
void parentReference(DbusWriter& out, const AtspiTree& tree, Node node)
{
    switch (node) {
    case Node::Application:
        reference(out, tree.desktopName, tree.desktopPath);
        break;
    case Node::Frame:
        ownReference(out, tree, Node::Application);
        break;
    case Node::Terminal:
        ownReference(out, tree, Node::Frame);
        break;
    case Node::None:
        ownReference(out, tree, Node::None);
        break;
    }
}

// The tree is a chain with at most one child each, so childCount, GetChildren and GetChildAtIndex
// all follow from this function.
Node childOf(Node node)
{
    switch (node) {
    case Node::Application:
        return Node::Frame;
    case Node::Frame:
        return Node::Terminal;
    default:
        return Node::None;
    }
}

int32_t childCount(Node node)
{
    return childOf(node) == Node::None ? 0 : 1;
}

// None would fall into the terminal's case, but answerAtspiCall turns it away before any method
// runs.
uint32_t roleOf(Node node)
{
    switch (node) {
    case Node::Application:
        return roleApplication;
    case Node::Frame:
        return roleFrame;
    default:
        return roleTerminal;
    }
}

const char* roleNameOf(Node node)
{
    switch (node) {
    case Node::Application:
        return "application";
    case Node::Frame:
        return "frame";
    default:
        return "terminal";
    }
}

std::array<uint32_t, 2> statesOf(const AtspiTree& tree, Node node)
{
    std::array<uint32_t, 2> bits{};
    // State 30 sets bit 30 of the first word; 32 and up would go to the second. The states used
    // here are all below 32, so the second word stays 0, yet it is sent because a state set is two
    // words long.
    const auto set = [&bits](uint32_t state) { bits[state / 32] |= 1U << (state % 32); };
    if (node == Node::Frame || node == Node::Terminal) {
        for (const uint32_t state : {stateEnabled, stateSensitive, stateShowing, stateVisible}) {
            set(state);
        }
    }
    // The same flag makes the frame active and the terminal focused, so the two states change
    // together.
    if (node == Node::Frame && tree.active) {
        set(stateActive);
    }
    if (node == Node::Terminal) {
        set(stateFocusable);
        set(stateMultiLine);
        if (tree.active) {
            set(stateFocused);
        }
    }
    return bits;
}

std::string nameOf(const AtspiTree& tree, Node node)
{
    switch (node) {
    case Node::Application:
        return tree.applicationName;
    case Node::Frame:
        return tree.frameName;
    default:
        return {};
    }
}

// A string-to-string dictionary.
void attributes(DbusWriter& out, const std::vector<std::pair<std::string, std::string>>& pairs)
{
    // Dictionary entries are aligned to 8 bytes like structs, hence the 8 here and beginStruct
    // before each pair.
    const DbusWriter::ArrayMark mark = out.beginArray(8);
    for (const auto& [key, value] : pairs) {
        out.beginStruct();
        out.string(key);
        out.string(value);
    }
    out.endArray(mark);
}

std::vector<std::pair<std::string, std::string>> defaultAttributes(const AtspiTree& tree)
{
    // The background is the screen's own, while the foreground is a fixed white, the same colour
    // as a text of blanks alone gets.
    return {{"bg-color", colourAttribute(tree.text.background)}, {"fg-color", "255,255,255"}};
}

std::vector<std::pair<std::string, std::string>> runAttributes(const AtspiTree& tree, int offset,
                                                               TextSpan& run)
{
    // run is filled in even when no attributes are returned; for an empty text it is 0 to 0, and
    // the caller sends it on.
    run = colourRunAt(tree.text, offset);
    if (run.start >= run.end) {
        return {};
    }
    return {{"fg-color", colourAttribute(tree.text.colours[static_cast<size_t>(run.start)])}};
}

// A property's value as a variant; false when the object has no such
// property on that interface.
bool propertyValue(const AtspiTree& tree, Node node, std::string_view interface,
                   std::string_view name, DbusWriter& out)
{
    // A variant carries its own signature ahead of its value, so both helpers write the two in
    // this order.
    const auto text = [&out](std::string_view value) {
        out.variantSignature("s");
        out.string(value);
    };
    const auto integer = [&out](int32_t value) {
        out.variantSignature("i");
        out.int32(value);
    };
    if (interface == accessibleInterface) {
        if (name == "Name") {
            text(nameOf(tree, node));
        } else if (name == "Description" || name == "Locale" || name == "AccessibleId" ||
                   name == "HelpText") {
            // Known properties without content are answered with an empty string, not refused, as
            // propertyNames lists them for GetAll.
            text("");
        } else if (name == "Parent") {
            out.variantSignature("(so)");
            parentReference(out, tree, node);
        } else if (name == "ChildCount") {
            integer(childCount(node));
        } else {
            return false;
        }
        return true;
    }
    // The node is tested again because the interface here is an argument of the Properties call,
    // which dispatch has not checked against the object.
    if (interface == applicationInterface && node == Node::Application) {
        if (name == "ToolkitName") {
            text(tree.applicationName);
        } else if (name == "Version") {
            text(tree.version);
        } else if (name == "AtspiVersion") {
            text("2.1");
        } else if (name == "Id") {
            integer(tree.applicationId);
        } else {
            return false;
        }
        return true;
    }
    if (interface == textInterface && node == Node::Terminal) {
        if (name == "CharacterCount") {
            // Counted in characters, as offsets are, not in the bytes of the UTF-8 that GetText
            // sends.
            integer(static_cast<int32_t>(tree.text.text.size()));
        } else if (name == "CaretOffset") {
            integer(tree.text.caret);
        } else {
            return false;
        }
        return true;
    }
    return false;
}

// Must name exactly what propertyValue answers: GetAll writes the key first and does not look at
// the result, so a name unknown there would leave an entry without a value.
std::vector<std::string_view> propertyNames(Node node, std::string_view interface)
{
    if (interface == accessibleInterface) {
        return {"Name",   "Description",  "Parent",  "ChildCount",
                "Locale", "AccessibleId", "HelpText"};
    }
    if (interface == applicationInterface && node == Node::Application) {
        return {"ToolkitName", "Version", "AtspiVersion", "Id"};
    }
    if (interface == textInterface && node == Node::Terminal) {
        return {"CharacterCount", "CaretOffset"};
    }
    return {};
}

// A rectangle in the screen's pixels, or in the window's.
struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Any coordinate type other than the screen's is taken as relative to the window, whose corner is
// then 0, 0.
Box windowBox(const AtspiTree& tree, uint32_t coordinates)
{
    const WindowGeometry& g = tree.geometry;
    if (coordinates == coordinatesOnScreen) {
        return {g.x, g.y, g.width, g.height};
    }
    return {0, 0, g.width, g.height};
}

Box cellBox(const AtspiTree& tree, TextCell cell, uint32_t coordinates)
{
    const Box window = windowBox(tree, coordinates);
    // A scale below 1 counts as 1, so that a cell always has a size. With scale 2, column 3 begins
    // 6 glyph widths from the window's left edge.
    const int scale = std::max(tree.geometry.scale, 1);
    return {window.x + cell.column * glyphWidth * scale, window.y + cell.row * glyphHeight * scale,
            glyphWidth * scale, glyphHeight * scale};
}

Box rangeBox(const AtspiTree& tree, int start, int end, uint32_t coordinates)
{
    // end comes from the bus: any int32, so no end - 1 below INT_MIN.
    const int last = end > start ? end - 1 : start;
    // cellOfOffset clamps both ends to the text, so offsets far outside it give the box of its
    // first or last cell.
    const Box first = cellBox(tree, cellOfOffset(tree.text, start), coordinates);
    const Box final = cellBox(tree, cellOfOffset(tree.text, last), coordinates);
    const int left = std::min(first.x, final.x);
    const int top = std::min(first.y, final.y);
    // On one row the box runs from the leftmost cell to the right edge of the other: columns 2 and
    // 5 give a width of 4 cells.
    if (first.y == final.y) {
        return {left, top, std::max(first.x, final.x) + final.width - left, first.height};
    }
    // Over several rows: the rows' whole width.
    const Box window = windowBox(tree, coordinates);
    // From the upper row's top to the last row's bottom: rows 1 to 3 give a height of 3 cells.
    return {window.x, top, window.width, final.y + final.height - top};
}

// Writes the four numbers without opening a struct: GetCharacterExtents and GetRangeExtents reply
// with plain "iiii", and GetExtents opens the struct for its "(iiii)" itself.
void box(DbusWriter& out, const Box& b)
{
    out.int32(b.x);
    out.int32(b.y);
    out.int32(b.width);
    out.int32(b.height);
}

// The left and top edges are inside, the right and bottom ones outside, so a box of no width or
// height contains no point.
bool contains(const Box& b, int x, int y)
{
    return x >= b.x && y >= b.y && x < b.x + b.width && y < b.y + b.height;
}

// The offset of the character under a point, -1 off the window.
int32_t offsetAtPoint(const AtspiTree& tree, int x, int y, uint32_t coordinates)
{
    const Box window = windowBox(tree, coordinates);
    if (!contains(window, x, y)) {
        return -1;
    }
    const int scale = std::max(tree.geometry.scale, 1);
    // The point is known to be inside the window here, so the differences are not negative and the
    // division rounds down to the cell.
    const int column = (x - window.x) / (glyphWidth * scale);
    const int row = (y - window.y) / (glyphHeight * scale);
    // A point below the last row has no character and gives -1, while one to the right of a row's
    // text gives that row's end, as offsetOfCell clamps the column.
    if (row >= static_cast<int>(tree.text.rowStarts.size())) {
        return -1;
    }
    return offsetOfCell(tree.text, row, column);
}

// The span goes out as it was given, though textOfSpan clamps it for the text, so callers pass
// spans already within the text.
void textAndSpan(DbusWriter& out, const AtspiTree& tree, TextSpan span)
{
    out.string(utf8Of(textOfSpan(tree.text, span)));
    out.int32(span.start);
    out.int32(span.end);
}

// A call with another signature falls through to the end of its method function and is refused as
// an unknown method, so no argument is read as the wrong type. Methods that do not read their
// arguments skip this test.
bool argumentsAre(const Call& call, std::string_view signature)
{
    return call.message.signature == signature;
}

// The methods of each interface; each writes its reply's body and gives its
// signature, or nullptr when the method is not one of them.
const char* accessibleMethod(Call& call, std::string_view member)
{
    const AtspiTree& tree = call.tree;
    DbusWriter& out = call.out;
    if (member == "GetChildAtIndex" && argumentsAre(call, "i")) {
        const int32_t index = call.in.int32();
        // An index other than 0 gives the null object, not an error, and so does index 0 on the
        // terminal, which has no child.
        ownReference(out, tree, index == 0 ? childOf(call.node) : Node::None);
        return "(so)";
    }
    if (member == "GetChildren") {
        // The array is opened and closed even when it has no elements, because "a(so)" needs its
        // length of 0 in the body.
        const DbusWriter::ArrayMark mark = out.beginArray(8);
        if (childOf(call.node) != Node::None) {
            ownReference(out, tree, childOf(call.node));
        }
        out.endArray(mark);
        return "a(so)";
    }
    if (member == "GetIndexInParent") {
        // The frame and the terminal are sole children, so their index is 0; -1 says that the
        // application's place under the desktop is not known here.
        out.int32(call.node == Node::Application ? -1 : 0);
        return "i";
    }
    if (member == "GetRelationSet") {
        // Opening an array and closing it at once writes an empty one; the 8 is the alignment of
        // the structs it would hold.
        out.endArray(out.beginArray(8));
        return "a(ua(so))";
    }
    if (member == "GetRole") {
        out.uint32(roleOf(call.node));
        return "u";
    }
    if (member == "GetRoleName" || member == "GetLocalizedRoleName") {
        out.string(roleNameOf(call.node));
        return "s";
    }
    if (member == "GetState") {
        const DbusWriter::ArrayMark mark = out.beginArray(4);
        for (const uint32_t bits : statesOf(tree, call.node)) {
            out.uint32(bits);
        }
        out.endArray(mark);
        return "au";
    }
    if (member == "GetAttributes") {
        attributes(out, {});
        return "a{ss}";
    }
    if (member == "GetApplication") {
        ownReference(out, tree, Node::Application);
        return "(so)";
    }
    if (member == "GetInterfaces") {
        // Strings are aligned to 4 because each begins with its 32-bit length.
        const DbusWriter::ArrayMark mark = out.beginArray(4);
        for (const std::string_view name : interfacesOf(call.node)) {
            out.string(name);
        }
        out.endArray(mark);
        return "as";
    }
    return nullptr;
}

const char* applicationMethod(Call& call, std::string_view member)
{
    if (member == "GetLocale") {
        call.out.string("");
        return "s";
    }
    return nullptr;
}

const char* componentMethod(Call& call, std::string_view member)
{
    const AtspiTree& tree = call.tree;
    DbusWriter& out = call.out;
    if (member == "GetExtents" && argumentsAre(call, "u")) {
        out.beginStruct();
        box(out, windowBox(tree, call.in.uint32()));
        return "(iiii)";
    }
    if (member == "GetPosition" && argumentsAre(call, "u")) {
        const Box b = windowBox(tree, call.in.uint32());
        out.int32(b.x);
        out.int32(b.y);
        return "ii";
    }
    if (member == "GetSize") {
        out.int32(tree.geometry.width);
        out.int32(tree.geometry.height);
        return "ii";
    }
    if (member == "Contains" && argumentsAre(call, "iiu")) {
        // x and y are read into variables first: C++ does not fix the order in which a call's
        // arguments are evaluated, and the reader must advance x, y, coordinates.
        const int32_t x = call.in.int32();
        const int32_t y = call.in.int32();
        out.boolean(contains(windowBox(tree, call.in.uint32()), x, y));
        return "b";
    }
    if (member == "GetAccessibleAtPoint" && argumentsAre(call, "iiu")) {
        const int32_t x = call.in.int32();
        const int32_t y = call.in.int32();
        const bool inside = contains(windowBox(tree, call.in.uint32()), x, y);
        // The terminal fills the frame, both using the window's box, so any point inside the frame
        // finds the terminal. Asked on the terminal itself, the reply is the null object.
        ownReference(out, tree, inside && call.node == Node::Frame ? Node::Terminal : Node::None);
        return "(so)";
    }
    if (member == "GetLayer") {
        out.uint32(layerWindow);
        return "u";
    }
    if (member == "GetMDIZOrder") {
        out.int16(0);
        return "n";
    }
    if (member == "GetAlpha") {
        out.float64(1.0);
        return "d";
    }
    // Answering false says that nothing was moved or focused; returning nullptr would make the
    // reply an unknown-method error instead.
    if (member == "GrabFocus" || member == "SetExtents" || member == "SetPosition" ||
        member == "SetSize" || member == "ScrollTo" || member == "ScrollToPoint") {
        out.boolean(false);
        return "b";
    }
    return nullptr;
}

const char* textMethod(Call& call, std::string_view member)
{
    const AtspiTree& tree = call.tree;
    const AccessibleText& text = tree.text;
    DbusWriter& out = call.out;
    DbusReader& in = call.in;
    if (member == "GetText" && argumentsAre(call, "ii")) {
        const int32_t start = in.int32();
        const int32_t end = in.int32();
        out.string(utf8Of(textOfSpan(text, {start, end})));
        return "s";
    }
    if ((member == "GetTextAtOffset" || member == "GetTextBeforeOffset" ||
         member == "GetTextAfterOffset") &&
        argumentsAre(call, "iu")) {
        const int32_t offset = in.int32();
        const uint32_t type = in.uint32();
        // The number comes straight from the bus and is checked before the cast, so that boundary
        // is one of the enum's values. A larger one gets an empty text and the span 0 to 0, not an
        // error.
        if (type > static_cast<uint32_t>(TextBoundary::LineEnd)) {
            textAndSpan(out, tree, {0, 0});
            return "sii";
        }
        const auto boundary = static_cast<TextBoundary>(type);
        // The condition above admits three names, so the last branch can be GetTextAfterOffset
        // alone.
        const TextSpan span = member == "GetTextAtOffset" ? spanAtOffset(text, offset, boundary)
                              : member == "GetTextBeforeOffset"
                                  ? spanBeforeOffset(text, offset, boundary)
                                  : spanAfterOffset(text, offset, boundary);
        textAndSpan(out, tree, span);
        return "sii";
    }
    if (member == "GetStringAtOffset" && argumentsAre(call, "iu")) {
        const int32_t offset = in.int32();
        const uint32_t granularity = in.uint32();
        if (granularity > static_cast<uint32_t>(TextGranularity::Paragraph)) {
            textAndSpan(out, tree, {0, 0});
            return "sii";
        }
        textAndSpan(out, tree,
                    spanOfGranularity(text, offset, static_cast<TextGranularity>(granularity)));
        return "sii";
    }
    if (member == "GetCharacterAtOffset" && argumentsAre(call, "i")) {
        const int32_t offset = in.int32();
        // The sign is tested before the conversion to size_t. The text's end, where the caret may
        // stand, has no character and gives 0.
        const bool inside = offset >= 0 && static_cast<size_t>(offset) < text.text.size();
        out.int32(inside ? static_cast<int32_t>(text.text[static_cast<size_t>(offset)]) : 0);
        return "i";
    }
    if ((member == "GetAttributes" && argumentsAre(call, "i")) ||
        (member == "GetAttributeRun" && argumentsAre(call, "ib"))) {
        const int32_t offset = in.int32();
        // The && keeps the boolean from being read for GetAttributes, whose arguments end after
        // the offset.
        const bool withDefaults = member == "GetAttributeRun" && in.boolean();
        TextSpan run;
        auto pairs = runAttributes(tree, offset, run);
        if (withDefaults) {
            // The run's own values win: a run with fg-color keeps it and gains just bg-color,
            // while an empty text gets both defaults.
            for (auto& pair : defaultAttributes(tree)) {
                if (std::none_of(pairs.begin(), pairs.end(),
                                 [&](const auto& p) { return p.first == pair.first; })) {
                    pairs.push_back(std::move(pair));
                }
            }
        }
        attributes(out, pairs);
        out.int32(run.start);
        out.int32(run.end);
        return "a{ss}ii";
    }
    if (member == "GetAttributeValue" && argumentsAre(call, "is")) {
        const int32_t offset = in.int32();
        const std::string name = in.string();
        TextSpan run;
        std::string value;
        // runAttributes gives fg-color at most, so any other name, or an empty text, leaves the
        // value an empty string.
        for (const auto& [key, v] : runAttributes(tree, offset, run)) {
            if (key == name) {
                value = v;
            }
        }
        out.string(value);
        return "s";
    }
    if (member == "GetDefaultAttributes" || member == "GetDefaultAttributeSet") {
        attributes(out, defaultAttributes(tree));
        return "a{ss}";
    }
    if (member == "GetCharacterExtents" && argumentsAre(call, "iu")) {
        const int32_t offset = in.int32();
        // The offset is read in its own statement, ahead of the coordinate type, for the reader's
        // order; the text's end gives the cell after the last character.
        box(out, cellBox(tree, cellOfOffset(text, offset), in.uint32()));
        return "iiii";
    }
    if (member == "GetRangeExtents" && argumentsAre(call, "iiu")) {
        const int32_t start = in.int32();
        const int32_t end = in.int32();
        box(out, rangeBox(tree, start, end, in.uint32()));
        return "iiii";
    }
    if (member == "GetOffsetAtPoint" && argumentsAre(call, "iiu")) {
        const int32_t x = in.int32();
        const int32_t y = in.int32();
        out.int32(offsetAtPoint(tree, x, y, in.uint32()));
        return "i";
    }
    if (member == "GetNSelections") {
        // Selections are not offered: the count is 0, GetSelection gives an empty span, and the
        // calls that would change one answer false.
        out.int32(0);
        return "i";
    }
    if (member == "GetSelection") {
        out.int32(0);
        out.int32(0);
        return "ii";
    }
    if (member == "GetBoundedRanges") {
        out.endArray(out.beginArray(8));
        return "a(iisv)";
    }
    if (member == "SetCaretOffset" || member == "AddSelection" || member == "RemoveSelection" ||
        member == "SetSelection" || member == "ScrollSubstringTo" ||
        member == "ScrollSubstringToPoint") {
        out.boolean(false); // a read-only screen
        return "b";
    }
    return nullptr;
}

// Has three outcomes: a signature when the call was answered, nullptr with error set when a
// property was refused, and nullptr with error untouched when the member is not one of this
// interface's.
const char* propertiesMethod(Call& call, std::string_view member, const char*& error)
{
    DbusWriter& out = call.out;
    if (member == "Get" && argumentsAre(call, "ss")) {
        const std::string interface = call.in.string();
        const std::string name = call.in.string();
        // propertyValue writes the variant's signature as well as its value, so "v" describes the
        // whole body.
        if (!propertyValue(call.tree, call.node, interface, name, out)) {
            error = unknownProperty;
            return nullptr;
        }
        return "v";
    }
    if (member == "GetAll" && argumentsAre(call, "s")) {
        const std::string interface = call.in.string();
        const DbusWriter::ArrayMark mark = out.beginArray(8);
        // An interface without properties here yields no names, and the reply is an empty
        // dictionary, not an error.
        for (const std::string_view name : propertyNames(call.node, interface)) {
            out.beginStruct();
            out.string(name);
            propertyValue(call.tree, call.node, interface, name, out);
        }
        out.endArray(mark);
        return "a{sv}";
    }
    if (member == "Set" && argumentsAre(call, "ssv")) {
        const std::string interface = call.in.string();
        const std::string name = call.in.string();
        // The value arrives as a variant, so its own signature comes first and tells whether an
        // int32 may be read.
        const std::string type = call.in.signature();
        if (interface == applicationInterface && name == "Id" && type == "i" &&
            call.node == Node::Application) {
            call.tree.applicationId = call.in.int32();
            // An empty signature is not nullptr: it marks a call that succeeded and has no result.
            return "";
        }
        error = readOnly;
        return nullptr;
    }
    return nullptr;
}

// Runs the member on the interface named, or on the first of the object's
// interfaces that has it when the call names none.
const char* dispatch(Call& call, const char*& error)
{
    const std::string_view member = call.message.member;
    const std::string_view interface = call.message.interface;
    // A call may leave its interface out, and then the order of the tests below decides:
    // GetAttributes without an interface is answered by Accessible, not by Text, though the
    // terminal has both.
    const auto wants = [&](std::string_view name) {
        return (interface.empty() || interface == name) && offers(call.node, name);
    };
    const char* signature = nullptr;
    if (wants(propertiesInterface) && (signature = propertiesMethod(call, member, error))) {
        return signature;
    }
    // A refused property is the final answer, so the other interfaces are not asked.
    if (error != nullptr) {
        return nullptr;
    }
    if (wants(accessibleInterface) && (signature = accessibleMethod(call, member))) {
        return signature;
    }
    if (wants(applicationInterface) && (signature = applicationMethod(call, member))) {
        return signature;
    }
    if (wants(componentInterface) && (signature = componentMethod(call, member))) {
        return signature;
    }
    if (wants(textInterface) && (signature = textMethod(call, member))) {
        return signature;
    }
    if (wants(peerInterface) && member == "Ping") {
        return "";
    }
    return nullptr;
}

// Builds the body that all events share: the detail string, two numbers, a variant and an empty
// dictionary, in the order of "siiva{sv}". The variant holds text, or the integer 0 when text is
// null.
DbusMessage eventSignal(const char* path, const char* interface, const char* member,
                        std::string_view detail, int32_t detail1, int32_t detail2,
                        const std::string* text)
{
    DbusMessage signal;
    signal.type = DbusMessageType::Signal;
    signal.flags = dbusNoReplyExpected;
    signal.path = path;
    signal.interface = interface;
    signal.member = member;
    signal.signature = "siiva{sv}";
    DbusWriter body;
    body.string(detail);
    body.int32(detail1);
    body.int32(detail2);
    if (text != nullptr) {
        body.variantSignature("s");
        body.string(*text);
    } else {
        body.variantSignature("i");
        body.int32(0);
    }
    body.endArray(body.beginArray(8));
    signal.body = std::move(body.bytes);
    return signal;
}

} // namespace

// Returns true when the caller has to send reply. Messages that are not method calls give false
// and leave reply as it was.
bool answerAtspiCall(AtspiTree& tree, const DbusMessage& call, DbusMessage& reply)
{
    if (call.type != DbusMessageType::MethodCall) {
        return false;
    }
    const Node node = nodeOf(call.path);
    // The flag affects the return value alone: the call is still carried out, so setting the Id
    // takes effect without a reply.
    const bool wantsReply = (call.flags & dbusNoReplyExpected) == 0;
    if (call.path == cachePath && call.member == "GetItems") {
        // Readers ask for a cache of every object; they fetch ours as needed.
        reply = methodReturn(call, "a((so)(so)(so)iiassusau)");
        DbusWriter body;
        body.endArray(body.beginArray(8));
        reply.body = std::move(body.bytes);
        return wantsReply;
    }
    if (node == Node::None) {
        reply = errorReply(call, unknownObject, "No such object");
        return wantsReply;
    }
    Call running{tree, call, node, bodyReader(call), {}};
    const char* error = nullptr;
    const char* signature = dispatch(running, error);
    // in.failed is looked at once the method has run and outweighs its signature: the body written
    // so far is dropped and the reply is invalidArgs, even if error is set too.
    if (signature == nullptr || running.in.failed) {
        const char* name = running.in.failed  ? invalidArgs
                           : error != nullptr ? error
                                              : unknownMethod;
        reply = errorReply(call, name, "Not offered with these arguments");
        return wantsReply;
    }
    reply = methodReturn(call, signature);
    // The body is moved out just when the method succeeded; it must match the signature that
    // methodReturn was given.
    reply.body = std::move(running.out.bytes);
    return wantsReply;
}

// Presents the application's root object to the registry. tree.busName must be filled in before,
// as the reference carries it, and the answer belongs to takeEmbedReply.
DbusMessage embedCall(const AtspiTree& tree)
{
    DbusMessage call =
        dbusMethodCall(atspiRegistryName, atspiRootPath, "org.a11y.atspi.Socket", "Embed", "(so)");
    DbusWriter body;
    reference(body, tree.busName, atspiRootPath);
    call.body = std::move(body.bytes);
    return call;
}

void takeEmbedReply(AtspiTree& tree, const DbusMessage& reply)
{
    // An error reply or a body of another shape leaves the desktop's reference as it was.
    if (reply.type != DbusMessageType::MethodReturn || reply.signature != "(so)") {
        return;
    }
    DbusReader in = bodyReader(reply);
    // A struct begins on an 8-byte boundary; this is the reading side of the beginStruct in
    // reference.
    in.align(8);
    std::string name = in.string();
    std::string path = in.objectPath();
    // The name and path are stored together or not at all, so that the application's parent is
    // never a mix of two references.
    if (!in.failed && !name.empty() && !path.empty()) {
        tree.desktopName = std::move(name);
        tree.desktopPath = std::move(path);
    }
}

// The length is counted in characters while the text travels as UTF-8: inserting "é" reports a
// length of 1, though it takes two bytes.
DbusMessage textChangedSignal(const TextChange& change)
{
    const std::string text = utf8Of(change.text);
    return eventSignal(atspiTerminalPath, objectEvents, "TextChanged",
                       change.inserted ? "insert" : "delete", change.offset,
                       static_cast<int32_t>(change.text.size()), &text);
}

// The new offset travels as the first number; the variant has nothing to add and is the integer 0.
DbusMessage caretMovedSignal(int offset)
{
    return eventSignal(atspiTerminalPath, objectEvents, "TextCaretMoved", "", offset, 0, nullptr);
}

// The detail names the state and the first number says whether it is now on. It reports for the
// terminal what statesOf gives as stateFocused.
DbusMessage focusChangedSignal(bool focused)
{
    return eventSignal(atspiTerminalPath, objectEvents, "StateChanged", "focused", focused ? 1 : 0,
                       0, nullptr);
}

// The frame's counterpart to focusChangedSignal, for the state that statesOf gives as stateActive.
DbusMessage frameActiveSignal(bool active)
{
    return eventSignal(atspiFramePath, objectEvents, "StateChanged", "active", active ? 1 : 0, 0,
                       nullptr);
}

// tree.active chooses the event's name, so it must already hold the new value when this is called.
DbusMessage windowActivationSignal(const AtspiTree& tree)
{
    return eventSignal(atspiFramePath, windowEvents, tree.active ? "Activate" : "Deactivate", "", 0,
                       0, &tree.frameName);
}

// The new name is taken from the tree, which must therefore be updated first; a reader that then
// asks for the frame's Name gets the same string.
DbusMessage frameNameSignal(const AtspiTree& tree)
{
    return eventSignal(atspiFramePath, objectEvents, "PropertyChange", "accessible-name", 0, 0,
                       &tree.frameName);
}
