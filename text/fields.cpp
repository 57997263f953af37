#include "text/fields.h"

namespace {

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
