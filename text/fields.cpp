#include "text/fields.h"

namespace {

constexpr int space = ' ';
constexpr int tab = '\t';
constexpr int carriageReturn = '\r';
constexpr int lineFeed = '\n';
constexpr int quote = '"';
constexpr int comma = ',';

bool isBlank(int byte)
{
    return byte == space || byte == tab;
}

FieldStep collect(FieldReader& field, int byte)
{
    if (byte < 0 || byte == lineFeed) {
        return FieldStep::Done;
    }
    if (byte == carriageReturn) {
        // CR, LF and CR LF each end the field and are taken whole.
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

// A source that is a span of bytes: handing a byte back steps back over it.
struct BytesSource {
    std::string_view bytes;
    size_t position = 0;
};

int readByte(BytesSource& source)
{
    if (source.position < source.bytes.size()) {
        return static_cast<uint8_t>(source.bytes[source.position++]);
    }
    return endOfInput;
}

void unreadByte(BytesSource& source, uint8_t)
{
    if (source.position > 0) {
        --source.position;
    }
}

} // namespace

FieldStep takeFieldByte(FieldReader& field, int byte)
{
    switch (field.stage) {
    case FieldReader::Stage::Skipping:
        if (byte == space || byte == tab || byte == carriageReturn || byte == lineFeed) {
            return FieldStep::More;
        }
        field.stage = FieldReader::Stage::Collecting;
        return collect(field, byte);
    case FieldReader::Stage::Collecting:
        return collect(field, byte);
    case FieldReader::Stage::AfterCarriageReturn:
        return byte < 0 || byte == lineFeed ? FieldStep::Done : FieldStep::DoneUnread;
    case FieldReader::Stage::AfterClosingQuote:
        // Blanks, then one separator; anything else starts the next field.
        if (isBlank(byte)) {
            return FieldStep::More;
        }
        if (byte == carriageReturn) {
            field.stage = FieldReader::Stage::AfterCarriageReturn;
            return FieldStep::More;
        }
        return byte < 0 || byte == lineFeed || byte == comma ? FieldStep::Done
                                                             : FieldStep::DoneUnread;
    }
    return FieldStep::Done;
}

std::string fieldValue(const FieldReader& field)
{
    return field.stored.substr(0, field.stored.find('\0'));
}

FieldOfBytes firstField(std::string_view bytes)
{
    BytesSource source{bytes};
    FieldOfBytes field;
    field.value = readFieldFrom(source);
    field.used = source.position;
    return field;
}
