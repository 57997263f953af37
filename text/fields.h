// The field syntax of the program's input: leading blanks and line ends
// skipped; a comma or a line end (CR, LF or CR LF) closes a field; a field
// that opens with a double quote may hold commas, and after its closing quote
// the blanks and one separator are taken too. A byte 0 cuts the value, and
// at most fieldLimit bytes are stored.
//
// Pure functions over bytes: the syntax reads one byte at a time and hands
// at most one back, so a typed line and a file read through its own buffer
// give the same fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr size_t fieldLimit = 4096;
// What a source gives at its end, or after a read error: any negative value.
inline constexpr int endOfInput = -1;

// Where the syntax stands between two bytes of one field.
struct FieldReader {
    enum class Stage : uint8_t { Skipping, Collecting, AfterCarriageReturn, AfterClosingQuote };
    Stage stage = Stage::Skipping;
    bool quoted = false;
    std::string stored;
};

enum class FieldStep : uint8_t {
    More,       // the byte is taken; the field needs the next one
    Done,       // the byte is taken (an end of input included) and the field is complete
    DoneUnread, // the field is complete without this byte: hand it back to the source
};

// Takes the next byte of the source (0 to 255, or a negative end of input).
// Inline: a field costs one call per byte, that of its source.
inline FieldStep takeFieldByte(FieldReader& field, int byte)
{
    constexpr int space = ' ';
    constexpr int tab = '\t';
    constexpr int carriageReturn = '\r';
    constexpr int lineFeed = '\n';
    constexpr int quote = '"';
    constexpr int comma = ',';
    switch (field.stage) {
    case FieldReader::Stage::Skipping:
        if (byte == space || byte == tab || byte == carriageReturn || byte == lineFeed) {
            return FieldStep::More;
        }
        field.stage = FieldReader::Stage::Collecting;
        break;
    case FieldReader::Stage::Collecting:
        break;
    case FieldReader::Stage::AfterCarriageReturn:
        // CR, LF and CR LF each end the field and are taken whole.
        return byte < 0 || byte == lineFeed ? FieldStep::Done : FieldStep::DoneUnread;
    case FieldReader::Stage::AfterClosingQuote:
        // Blanks, then one separator; anything else starts the next field.
        if (byte == space || byte == tab) {
            return FieldStep::More;
        }
        if (byte == carriageReturn) {
            field.stage = FieldReader::Stage::AfterCarriageReturn;
            return FieldStep::More;
        }
        return byte < 0 || byte == lineFeed || byte == comma ? FieldStep::Done
                                                             : FieldStep::DoneUnread;
    }
    if (byte < 0 || byte == lineFeed) {
        return FieldStep::Done;
    }
    if (byte == carriageReturn) {
        field.stage = FieldReader::Stage::AfterCarriageReturn;
        return FieldStep::More;
    }
    if (byte == quote) {
        if (field.quoted) {
            field.stage = FieldReader::Stage::AfterClosingQuote;
            return FieldStep::More;
        }
        if (field.stored.empty()) {
            field.quoted = true;
            return FieldStep::More;
        }
    } else if (byte == comma && !field.quoted) {
        return FieldStep::Done;
    }
    field.stored += static_cast<char>(byte);
    return field.stored.size() == fieldLimit ? FieldStep::Done : FieldStep::More;
}
// The stored bytes up to the first byte 0.
std::string fieldValue(const FieldReader& field);

// One field from any source for which readByte(source) gives the next byte or
// a negative end of input, and unreadByte(source, byte) hands one back.
template <typename Source> std::string readFieldFrom(Source& source)
{
    FieldReader field;
    for (;;) {
        const int byte = readByte(source);
        const FieldStep step = takeFieldByte(field, byte < 0 ? endOfInput : byte);
        if (step == FieldStep::DoneUnread) {
            unreadByte(source, static_cast<uint8_t>(byte));
        }
        if (step != FieldStep::More) {
            return fieldValue(field);
        }
    }
}

// The first field of bytes, and how many of them it took: what follows is
// where the next field starts.
struct FieldOfBytes {
    std::string value;
    size_t used = 0;
};
FieldOfBytes firstField(std::string_view bytes);
