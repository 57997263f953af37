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
FieldStep takeFieldByte(FieldReader& field, int byte);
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
