// InputReader, the line editor behind inputLine, and readField over the
// typed line or an input file.
#include "console/console.h"
#include "console/line_editor.h"
#include "console/screen.h"
#include "files/files.h"
#include "text/fields.h"

#include <algorithm>
#include <climits>
#include <string_view>

namespace {

constexpr int keyPollMs = 25;
constexpr size_t tabWidth = 8;

constexpr int32_t upKey = extendedKeyCode(0x48);
constexpr int32_t downKey = extendedKeyCode(0x50);
constexpr int32_t leftKey = extendedKeyCode(0x4B);
constexpr int32_t rightKey = extendedKeyCode(0x4D);
constexpr int32_t homeKey = extendedKeyCode(0x47);
constexpr int32_t endKey = extendedKeyCode(0x4F);
constexpr int32_t deleteKey = extendedKeyCode(0x53);
constexpr int32_t backspaceKey = 8;
constexpr int32_t tabKey = 9;
constexpr int32_t lineFeedKey = 10;
constexpr int32_t enterKey = 13;
constexpr int32_t escapeKey = 27;

// The source that readField reads: the typed line, or an input file.
struct InputReader {
    bool fromFile = false;
    FileSource file;
    std::string line;
    size_t position = 0; // next byte of line
};

InputReader& inputReader()
{
    static InputReader reader;
    return reader;
}

void writeBytes(std::string_view bytes)
{
    writeConsole(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false);
}

void writeLineEnd()
{
    writeBytes("\r\n");
}

long long floorDivide(long long value, long long divisor)
{
    const long long quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

// The cursor's cell as a 0-based index into the grid, row by row.
long long cellIndex(const LineEditor& editor, CursorPosition cell)
{
    return (cell.row - 1LL) * editor.columns + (cell.column - 1LL);
}

int clampToInt(long long value)
{
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// Moves the cursor by cells from the cell from. Just past the grid's last
// cell the grid scrolls up a row at once, so the cursor can stand there.
void moveFrom(const LineEditor& editor, CursorPosition from, long long cells)
{
    if (editor.columns <= 0 || editor.rows <= 0) {
        return;
    }
    const long long index = cellIndex(editor, from) + cells;
    const long long row = floorDivide(index, editor.columns); // 0-based
    const long long column = index - row * editor.columns;
    if (row == editor.rows && column == 0) {
        moveCursor(editor.rows, editor.columns);
        writeLineEnd();
        return;
    }
    // A row outside the grid is refused by moveCursor; row 0 keeps the row.
    moveCursor(clampToInt(row + 1), clampToInt(column + 1));
}

void moveBy(const LineEditor& editor, long long cells)
{
    moveFrom(editor, getCursor(), cells);
}

// Echoes bytes of the line (asterisks when masked), then blanks.
void echo(const LineEditor& editor, std::string_view bytes, size_t blanks)
{
    std::string shown;
    if (editor.masked) {
        shown.assign(bytes.size(), '*');
    } else {
        shown.assign(bytes);
    }
    shown.append(blanks, ' ');
    writeBytes(shown);
}

std::string_view tailFrom(const LineEditor& editor, size_t position)
{
    return std::string_view(editor.line).substr(position);
}

// Inserts at the insertion point and reprints the line from there on.
void insertBytes(LineEditor& editor, std::string_view bytes)
{
    const size_t point = editor.insertionPoint;
    const size_t oldLength = editor.line.size();
    const long long count = static_cast<long long>(bytes.size());
    const CursorPosition start = getCursor();
    editor.line.insert(point, bytes);
    echo(editor, tailFrom(editor, point), 0);
    if (point == oldLength) {
        moveFrom(editor, start, count);
    } else {
        const long long oldTail = static_cast<long long>(oldLength - point);
        const long long end = cellIndex(editor, start) + oldTail + count;
        const long long endRow = floorDivide(end, editor.columns); // 0-based
        const long long endColumn = end - endRow * editor.columns;
        const bool scrolled = endRow > editor.rows || (endRow == editor.rows && endColumn > 0);
        if (scrolled) {
            // The start cell moved up with the grid; count back from the end.
            moveBy(editor, -oldTail);
        } else {
            moveFrom(editor, start, count);
        }
    }
    editor.insertionPoint = point + bytes.size();
}

// Deletes at the insertion point; blanks cover the cells the line gave up.
void deleteBytes(LineEditor& editor, size_t count)
{
    const CursorPosition at = getCursor();
    editor.line.erase(editor.insertionPoint, count);
    echo(editor, tailFrom(editor, editor.insertionPoint), count);
    moveCursor(at.row, at.column);
}

// The caret for screen readers stands at the cursor while the editor waits
// for a key, and nowhere (the reader's caret stays put) between lines.
void showCaret(bool waiting)
{
    Screen& s = screen();
    const CursorPosition at = getCursor();
    const int row = waiting ? at.row - 1 : -1;
    const int column = waiting ? at.column - 1 : -1;
    std::lock_guard lock(s.lock);
    TextConsole& text = s.text;
    if (row == text.caretRow && column == text.caretColumn) {
        return;
    }
    text.caretRow = row;
    text.caretColumn = column;
    if (waiting) {
        ++text.textVersion;
        if (s.textListening) {
            noteScreenChanged(s); // a move alone changes no pixel
        }
    }
}

} // namespace

LineEditor startLineEditor(bool masked)
{
    Screen& s = screen();
    LineEditor editor;
    std::lock_guard lock(s.lock);
    editor.columns = s.text.columns;
    editor.rows = s.text.rows;
    editor.masked = masked;
    return editor;
}

int32_t keyFromPoll(const std::string& polled)
{
    if (polled.size() == 1) {
        return static_cast<uint8_t>(polled[0]);
    }
    if (polled.size() == 2) {
        return extendedKeyCode(static_cast<uint8_t>(polled[1]));
    }
    return 0;
}

bool applyEditorKey(LineEditor& editor, int32_t key)
{
    size_t& point = editor.insertionPoint;
    const size_t length = editor.line.size();
    const size_t width = editor.columns > 0 ? static_cast<size_t>(editor.columns) : 0;
    if (key >= 32 && key <= 255) {
        const char byte = static_cast<char>(key);
        insertBytes(editor, std::string_view(&byte, 1));
        return false;
    }
    switch (key) {
    case tabKey:
        insertBytes(editor, std::string(tabWidth - point % tabWidth, ' '));
        break;
    case backspaceKey:
        if (point > 0) {
            moveBy(editor, -1);
            --point;
            deleteBytes(editor, 1);
        }
        break;
    case deleteKey:
        if (point < length) {
            deleteBytes(editor, 1);
        } else {
            soundTone(); // straight to the platform: the screen lock is not held
        }
        break;
    case leftKey:
        if (point > 0) {
            moveBy(editor, -1);
            --point;
        }
        break;
    case rightKey:
        if (point < length) {
            moveBy(editor, 1);
            ++point;
        }
        break;
    case homeKey:
        moveBy(editor, -static_cast<long long>(point));
        point = 0;
        break;
    case endKey:
        moveBy(editor, static_cast<long long>(length - point));
        point = length;
        break;
    case upKey:
        if (width > 0 && point >= width) {
            moveBy(editor, -static_cast<long long>(width));
            point -= width;
        }
        break;
    case downKey:
        if (width > 0 && point + width <= length) {
            moveBy(editor, static_cast<long long>(width));
            point += width;
        }
        break;
    case escapeKey:
        moveBy(editor, -static_cast<long long>(point));
        point = 0;
        deleteBytes(editor, length);
        break;
    case enterKey:
    case lineFeedKey:
        moveBy(editor, static_cast<long long>(length - point));
        point = length;
        return true;
    default:
        break; // every other key is read and dropped
    }
    return false;
}

void storeTypedLine(const std::string& line)
{
    InputReader& reader = inputReader();
    reader.fromFile = false;
    reader.file = FileSource{};
    reader.line = line;
    reader.position = 0;
}

void inputLine(const std::string& prompt, bool addQuestion, bool addNewLine, bool masked)
{
    writeConsole(nullptr, 0, true); // a pending scroll now, so typing starts on a fresh row
    if (!prompt.empty()) {
        printText(prompt, false);
    }
    if (addQuestion) {
        printText("? ", false);
    }
    LineEditor editor = startLineEditor(masked);
    for (;;) {
        showCaret(true);
        while (!keyWaiting()) {
            pause(keyPollMs);
        }
        const std::string polled = pollKey();
        if (!polled.empty() && applyEditorKey(editor, keyFromPoll(polled))) {
            break;
        }
    }
    showCaret(false);
    if (addNewLine) {
        writeLineEnd();
    }
    storeTypedLine(editor.line);
}

void readField(std::string& destination)
{
    InputReader& reader = inputReader();
    if (reader.fromFile) {
        destination = readFieldFrom(reader.file);
        return;
    }
    const FieldOfBytes field = firstField(std::string_view(reader.line).substr(reader.position));
    reader.position += field.used;
    destination = field.value;
}

int beginFileInput(int fileNumber)
{
    FileSource source;
    if (getInputSource(fileNumber, source) != 0) {
        return 1;
    }
    InputReader& reader = inputReader();
    reader.fromFile = true;
    reader.file = source;
    reader.line.clear();
    reader.position = 0;
    return 0;
}
