// readField over the contents of a file, read from memory through the same
// buffer and text rules as a file on disk. Checks the text rules against a
// plain model, and that the file source and a typed line holding the same
// bytes give the same fields (their push-backs work differently).
#include "console/console.h"
#include "console/line_editor.h"
#include "files/files.h"
#include "text/fields.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int fileNumber = 1;

// CR LF becomes LF, a lone CR stays, 0x1A ends the data.
std::string textOf(const std::string& contents)
{
    std::string text;
    for (size_t i = 0; i < contents.size(); ++i) {
        const char byte = contents[i];
        if (byte == '\x1A') {
            break;
        }
        if (byte == '\r' && i + 1 < contents.size() && contents[i + 1] == '\n') {
            continue; // the LF that follows stands for both
        }
        text += byte;
    }
    return text;
}

void check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string contents(reinterpret_cast<const char*>(data), size);
    const std::string text = textOf(contents);

    check(openMemoryFile(contents, fileNumber) == 0);
    FileSource source;
    check(getInputSource(fileNumber, source) == 0);
    std::string delivered;
    for (int byte = readByte(source); byte != endOfData; byte = readByte(source)) {
        check(byte >= 0 && byte <= 255);
        delivered += static_cast<char>(byte);
    }
    check(delivered == text);
    check(closeFile(fileNumber) == 0);

    // Fields until the data are used up: a byte read to look ahead is handed
    // back, as readField leaves at most one handed-back byte itself.
    check(openMemoryFile(contents, fileNumber) == 0);
    check(beginFileInput(fileNumber) == 0);
    check(getInputSource(fileNumber, source) == 0);
    std::vector<std::string> fromFile;
    for (int next = readByte(source); next != endOfData; next = readByte(source)) {
        check(unreadByte(source, static_cast<uint8_t>(next)) == 0);
        std::string& field = fromFile.emplace_back();
        readField(field);
        check(field.size() <= fieldLimit);
        check(field.find('\0') == std::string::npos);
        check(fromFile.size() <= text.size());
    }
    check(closeFile(fileNumber) == 0);
    std::string afterClose = "x";
    readField(afterClose);
    check(afterClose.empty());

    storeTypedLine(text);
    for (const std::string& expected : fromFile) {
        std::string field;
        readField(field);
        check(field == expected);
    }
    std::string rest = "x";
    readField(rest);
    check(rest.empty());
    return 0;
}
