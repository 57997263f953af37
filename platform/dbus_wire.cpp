// The D-Bus wire format over plain bytes.
#include "platform/dbus_wire.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace {

constexpr size_t headerFixedSize = 16;
// Bounds the recursion of typeEnd and skipValue, so that deeply nested types in received bytes
// cannot use up the stack.
constexpr int depthLimit = 32;
constexpr size_t arrayLimit = 64u << 20; // the bus's own array limit

// The header field codes as the D-Bus protocol numbers them; they go on the wire as they are, so
// the values must not change.
enum HeaderField : uint8_t {
    fieldPath = 1,
    fieldInterface = 2,
    fieldMember = 3,
    fieldErrorName = 4,
    fieldReplySerial = 5,
    fieldDestination = 6,
    fieldSender = 7,
    fieldSignature = 8,
};

// Rounds up to the next multiple of alignment: 13 with 8 gives 20 / 8 * 8 = 16, while 16 stays 16.
// An alignment of 1 changes nothing, and 0 would divide by zero.
size_t padded(size_t position, size_t alignment)
{
    return (position + alignment - 1) / alignment * alignment;
}

uint32_t readUint32At(const uint8_t* data, bool bigEndian)
{
    if (bigEndian) {
        return (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) | (uint32_t{data[2]} << 8) |
               uint32_t{data[3]};
    }
    return uint32_t{data[0]} | (uint32_t{data[1]} << 8) | (uint32_t{data[2]} << 16) |
           (uint32_t{data[3]} << 24);
}

// Writes one header field as a struct of its code and a variant. An empty value leaves the field
// out altogether, which is how encodeDbusMessage skips what a message does not have.
void headerString(DbusWriter& out, HeaderField field, char type, std::string_view value)
{
    if (value.empty()) {
        return;
    }
    out.beginStruct();
    out.byte(field);
    const char signature[2] = {type, 0};
    out.variantSignature(signature);
    if (type == 'g') {
        out.signature(value);
    } else {
        out.string(value);
    }
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Undoes %XX escapes; false for a broken one.
bool unescape(std::string_view value, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        // The escape needs the percent sign and two digits, so three characters must be left.
        // "%20" gives 2 * 16 + 0 = 32, a space.
        if (value.size() - i < 3) {
            return false;
        }
        const int high = hexDigit(value[i + 1]);
        const int low = hexDigit(value[i + 2]);
        if (high < 0 || low < 0) {
            return false;
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

} // namespace

void DbusWriter::align(size_t alignment)
{
    // Padding is counted from the start of this writer's bytes. A body written on its own
    // therefore keeps its alignment inside a message, because encodeDbusMessage places it at a
    // multiple of 8.
    bytes.resize(padded(bytes.size(), alignment), 0);
}

void DbusWriter::byte(uint8_t value)
{
    bytes.push_back(value);
}

void DbusWriter::boolean(bool value)
{
    uint32(value ? 1 : 0);
}

void DbusWriter::uint32(uint32_t value)
{
    align(4);
    // Lowest byte first whatever the machine's own order, which matches the 'l' that
    // encodeDbusMessage puts in front.
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
}

void DbusWriter::int32(int32_t value)
{
    uint32(static_cast<uint32_t>(value));
}

void DbusWriter::int16(int16_t value)
{
    align(2);
    const auto bits = static_cast<uint16_t>(value);
    bytes.push_back(static_cast<uint8_t>(bits));
    bytes.push_back(static_cast<uint8_t>(bits >> 8));
}

void DbusWriter::float64(double value)
{
    align(8);
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int shift = 0; shift < 64; shift += 8) {
        bytes.push_back(static_cast<uint8_t>(bits >> shift));
    }
}

void DbusWriter::string(std::string_view value)
{
    // The length leaves out the closing zero byte: "abc" takes 4 bytes of length 3, the three
    // letters and one zero.
    uint32(static_cast<uint32_t>(value.size()));
    bytes.insert(bytes.end(), value.begin(), value.end());
    bytes.push_back(0);
}

void DbusWriter::signature(std::string_view value)
{
    // A signature has a one-byte length and so needs no padding; the value must not be longer than
    // 255 bytes.
    bytes.push_back(static_cast<uint8_t>(value.size()));
    bytes.insert(bytes.end(), value.begin(), value.end());
    bytes.push_back(0);
}

DbusWriter::ArrayMark DbusWriter::beginArray(size_t elementAlignment)
{
    // A placeholder that endArray overwrites once the elements are written. Its place is taken
    // afterwards, as uint32 may have put padding before it.
    uint32(0);
    ArrayMark mark;
    mark.lengthAt = bytes.size() - 4;
    align(elementAlignment);
    mark.firstElement = bytes.size();
    return mark;
}

void DbusWriter::endArray(ArrayMark mark)
{
    // The length counts from the first element, after the padding.
    const auto length = static_cast<uint32_t>(bytes.size() - mark.firstElement);
    for (int k = 0; k < 4; ++k) {
        bytes[mark.lengthAt + static_cast<size_t>(k)] = static_cast<uint8_t>(length >> (8 * k));
    }
}

// Moves past padding without looking at its bytes. The failed flag stays set once set, so a caller
// may read several values in a row and check it once at the end.
bool DbusReader::align(size_t alignment)
{
    const size_t next = padded(position, alignment);
    if (failed || next > size) {
        failed = true;
        return false;
    }
    position = next;
    return true;
}

// Serves the fixed-size types, whose alignment equals their width, so one number does for both.
// The pointer leads into the reader's own data, and null means failure, which the callers turn
// into 0.
const uint8_t* DbusReader::take(size_t width)
{
    if (!align(width) || size - position < width) {
        failed = true;
        return nullptr;
    }
    const uint8_t* at = data + position;
    position += width;
    return at;
}

uint8_t DbusReader::byte()
{
    const uint8_t* at = take(1);
    return at != nullptr ? at[0] : 0;
}

uint32_t DbusReader::uint32()
{
    const uint8_t* at = take(4);
    return at != nullptr ? readUint32At(at, bigEndian) : 0;
}

bool DbusReader::boolean()
{
    return uint32() != 0;
}

int32_t DbusReader::int32()
{
    return static_cast<int32_t>(uint32());
}

uint16_t DbusReader::uint16()
{
    const uint8_t* at = take(2);
    if (at == nullptr) {
        return 0;
    }
    return bigEndian ? static_cast<uint16_t>((at[0] << 8) | at[1])
                     : static_cast<uint16_t>(at[0] | (at[1] << 8));
}

int16_t DbusReader::int16()
{
    return static_cast<int16_t>(uint16());
}

uint64_t DbusReader::uint64()
{
    const uint8_t* at = take(8);
    if (at == nullptr) {
        return 0;
    }
    // The two halves are each read in the sender's byte order, which also decides their rank:
    // big-endian has the high half first, little-endian the low one.
    const uint64_t first = readUint32At(at, bigEndian);
    const uint64_t second = readUint32At(at + 4, bigEndian);
    return bigEndian ? (first << 32) | second : (second << 32) | first;
}

std::string DbusReader::text(size_t length)
{
    // Room is needed for the text and its closing zero, hence <= and not <: with 4 bytes left, at
    // most 3 can be text. Comparing with what is left, instead of adding to position, keeps a huge
    // length from overflowing.
    if (failed || size - position <= length || data[position + length] != 0) {
        failed = true;
        return {};
    }
    std::string value(reinterpret_cast<const char*>(data + position), length);
    position += length + 1;
    return value;
}

std::string DbusReader::string()
{
    const uint32_t length = uint32();
    return text(length);
}

std::string DbusReader::signature()
{
    const uint8_t length = byte();
    return text(length);
}

size_t DbusReader::beginArray(size_t elementAlignment)
{
    const uint32_t length = uint32();
    // The length is checked against what is left after the padding, since it does not count that
    // padding. The returned end therefore lies within the data, and callers read elements until
    // position reaches it.
    if (failed || length > arrayLimit || !align(elementAlignment) || size - position < length) {
        failed = true;
        return 0;
    }
    return position + length;
}

size_t dbusAlignment(char code)
{
    switch (code) {
    case 'y':
    case 'g':
    case 'v':
        return 1;
    case 'n':
    case 'q':
        return 2;
    case 'x':
    case 't':
    case 'd':
    case '(':
    case '{':
        return 8;
    // The rest align to 4: 32-bit values, and strings, object paths and arrays because they begin
    // with a 32-bit length.
    default:
        return 4;
    }
}

namespace {

// The index just past the single complete type at index; npos when the
// signature holds none there.
size_t typeEnd(std::string_view signature, size_t index, int depth)
{
    if (index >= signature.size() || depth > depthLimit) {
        return std::string_view::npos;
    }
    switch (signature[index]) {
    case 'y':
    case 'b':
    case 'n':
    case 'q':
    case 'i':
    case 'u':
    case 'x':
    case 't':
    case 'd':
    case 'h':
    case 's':
    case 'o':
    case 'g':
    case 'v':
        return index + 1;
    case 'a':
        // An array is one type together with its element: for "a{sv}i" at index 0 the dictionary
        // entry ends before index 5, so 5 is returned, the place of the 'i'.
        return typeEnd(signature, index + 1, depth + 1);
    case '(': {
        size_t next = index + 1;
        // An empty struct is refused. This also matters to skipValue, whose array loop relies on
        // each element taking at least one byte.
        if (next < signature.size() && signature[next] == ')') {
            return std::string_view::npos;
        }
        while (next < signature.size() && signature[next] != ')') {
            next = typeEnd(signature, next, depth + 1);
            if (next == std::string_view::npos) {
                return next;
            }
        }
        return next < signature.size() ? next + 1 : std::string_view::npos;
    }
    case '{': {
        const size_t key = index + 1;
        // The key of a dictionary entry must be a basic type, so containers and variants are
        // refused here; exactly one value type and the closing brace must follow.
        if (key >= signature.size() ||
            std::string_view("ybnqiuxtdhsog").find(signature[key]) == std::string_view::npos) {
            return std::string_view::npos;
        }
        const size_t value = typeEnd(signature, key + 1, depth + 1);
        if (value == std::string_view::npos || value >= signature.size() ||
            signature[value] != '}') {
            return std::string_view::npos;
        }
        return value + 1;
    }
    default:
        return std::string_view::npos;
    }
}

} // namespace

// Reads past one value of the type at index and moves index past that type, without keeping the
// value. Containers call it again for their contents with a greater depth. On failure the index
// may be anywhere, so it means something only after true.
bool DbusReader::skipValue(std::string_view signature, size_t& index, int depth)
{
    if (failed || index >= signature.size() || depth > depthLimit) {
        failed = true;
        return false;
    }
    const char code = signature[index];
    switch (code) {
    case 'y':
        byte();
        ++index;
        break;
    case 'b':
    case 'i':
    case 'u':
    case 'h':
        uint32();
        ++index;
        break;
    case 'n':
    case 'q':
        uint16();
        ++index;
        break;
    case 'x':
    case 't':
    case 'd':
        uint64();
        ++index;
        break;
    case 's':
    case 'o':
        string();
        ++index;
        break;
    case 'g':
        this->signature();
        ++index;
        break;
    case 'v': {
        const std::string inner = this->signature();
        size_t k = 0;
        // A variant's signature must hold exactly one complete type: "i" passes, while "ii" leaves
        // k at 1 of 2 and fails, as does an empty one.
        if (!failed && (!skipValue(inner, k, depth + 1) || k != inner.size())) {
            failed = true;
        }
        ++index;
        break;
    }
    case 'a': {
        const size_t element = index + 1;
        // The end of the element type is found up front, because an array with no elements must
        // still move index past its type.
        const size_t after = typeEnd(signature, element, depth + 1);
        if (after == std::string_view::npos) {
            failed = true;
            break;
        }
        const size_t end = beginArray(dbusAlignment(signature[element]));
        while (!failed && position < end) {
            // Each element starts again at the same place in the signature, so the index is a
            // copy.
            size_t k = element;
            skipValue(signature, k, depth + 1);
        }
        // The elements must end exactly where the length said; running past it means that the last
        // one took bytes which belong to the next value.
        if (!failed && position != end) {
            failed = true;
        }
        index = after;
        break;
    }
    case '(':
    case '{': {
        const size_t after = typeEnd(signature, index, depth);
        if (after == std::string_view::npos || !align(8)) {
            failed = true;
            break;
        }
        size_t k = index + 1;
        // The closing bracket is at after - 1, so the members end before it.
        while (!failed && k < after - 1) {
            skipValue(signature, k, depth + 1);
        }
        index = after;
        break;
    }
    default:
        failed = true;
        break;
    }
    return !failed;
}

// Builds the fixed part, the header fields and the body in wire order. The body is copied as it is
// behind an 'l', whatever message.bigEndian says, so it must be little-endian, as DbusWriter makes
// it. The serial must be set beforehand, since 0 is refused by decodeDbusMessage.
std::vector<uint8_t> encodeDbusMessage(const DbusMessage& message)
{
    DbusWriter out;
    out.byte('l');
    out.byte(static_cast<uint8_t>(message.type));
    out.byte(message.flags);
    out.byte(1);
    out.uint32(static_cast<uint32_t>(message.body.size()));
    out.uint32(message.serial);
    const DbusWriter::ArrayMark fields = out.beginArray(8);
    headerString(out, fieldPath, 'o', message.path);
    headerString(out, fieldInterface, 's', message.interface);
    headerString(out, fieldMember, 's', message.member);
    headerString(out, fieldErrorName, 's', message.errorName);
    if (message.replySerial != 0) {
        out.beginStruct();
        out.byte(fieldReplySerial);
        out.variantSignature("u");
        out.uint32(message.replySerial);
    }
    headerString(out, fieldDestination, 's', message.destination);
    headerString(out, fieldSender, 's', message.sender);
    headerString(out, fieldSignature, 'g', message.signature);
    out.endArray(fields);
    // The header is padded to 8 even when the body is empty; the array length written just before
    // must not count this padding.
    out.align(8);
    out.bytes.insert(out.bytes.end(), message.body.begin(), message.body.end());
    // The bytes are a member of a local object, which a plain return would copy; the move hands
    // the buffer over.
    return std::move(out.bytes);
}

// Tells the full length from the first 16 bytes, so that readDbusInput knows how much to wait for:
// 0 asks for more bytes, SIZE_MAX means that these can be no message. The result may be larger
// than size.
size_t dbusMessageSize(const uint8_t* data, size_t size)
{
    if (size < headerFixedSize) {
        return 0;
    }
    if ((data[0] != 'l' && data[0] != 'B') || data[3] != 1) {
        return SIZE_MAX;
    }
    const bool bigEndian = data[0] == 'B';
    const size_t bodyLength = readUint32At(data + 4, bigEndian);
    const size_t fieldsLength = readUint32At(data + 12, bigEndian);
    // Each length is checked before they are added, which keeps the sum from wrapping where size_t
    // has 32 bits.
    if (bodyLength > dbusMessageLimit || fieldsLength > dbusMessageLimit) {
        return SIZE_MAX;
    }
    // With 61 bytes of fields and a body of 10, the header ends at 77, is padded to 80, and the
    // total is 90.
    const size_t total = padded(headerFixedSize + fieldsLength, 8) + bodyLength;
    return total > dbusMessageLimit ? SIZE_MAX : total;
}

namespace {

bool readHeaderField(DbusReader& in, DbusMessage& message)
{
    // Padding comes before each field and not after the last, so it is skipped here at the start.
    in.align(8);
    const uint8_t code = in.byte();
    const std::string type = in.signature();
    if (in.failed) {
        return false;
    }
    const auto expect = [&](const char* wanted) { return type == wanted; };
    switch (code) {
    case fieldPath:
        if (!expect("o")) {
            return false;
        }
        message.path = in.objectPath();
        break;
    case fieldInterface:
    case fieldMember:
    case fieldErrorName:
    case fieldDestination:
    case fieldSender: {
        if (!expect("s")) {
            return false;
        }
        std::string value = in.string();
        // These five fields share the type 's' and differ only in where the value goes. If a field
        // comes twice, the later value replaces the earlier one.
        std::string& target = code == fieldInterface   ? message.interface
                              : code == fieldMember    ? message.member
                              : code == fieldErrorName ? message.errorName
                              : code == fieldDestination ? message.destination
                                                         : message.sender;
        target = std::move(value);
        break;
    }
    case fieldReplySerial:
        if (!expect("u")) {
            return false;
        }
        message.replySerial = in.uint32();
        break;
    case fieldSignature:
        if (!expect("g")) {
            return false;
        }
        message.signature = in.signature();
        break;
    default: {
        size_t k = 0;
        // An unknown field is skipped by its signature, so that the next one is found and newer
        // kinds of field do not make the message fail.
        if (!in.skipValue(type, k) || k != type.size()) {
            return false;
        }
        break;
    }
    }
    return !in.failed;
}

bool hasRequiredFields(const DbusMessage& message)
{
    switch (message.type) {
    case DbusMessageType::MethodCall:
        return !message.path.empty() && !message.member.empty();
    case DbusMessageType::Signal:
        return !message.path.empty() && !message.interface.empty() && !message.member.empty();
    case DbusMessageType::Error:
        return !message.errorName.empty() && message.replySerial != 0;
    case DbusMessageType::MethodReturn:
        return message.replySerial != 0;
    case DbusMessageType::Invalid:
        break;
    }
    return false;
}

} // namespace

bool decodeDbusMessage(const uint8_t* data, size_t size, DbusMessage& message)
{
    message = DbusMessage{};
    const size_t total = dbusMessageSize(data, size);
    // Wants exactly one whole message, neither cut short nor with bytes after it; readDbusInput
    // passes the size it got from dbusMessageSize.
    if (total == 0 || total == SIZE_MAX || total != size) {
        return false;
    }
    DbusReader in{data, size, 0, data[0] == 'B', false};
    // The byte order mark was used to set up the reader, so reading goes on from the type.
    // Positions count from the start of the message, which the alignment needs.
    in.position = 1;
    const uint8_t type = in.byte();
    if (type < 1 || type > 4) {
        return false;
    }
    message.type = static_cast<DbusMessageType>(type);
    message.flags = in.byte();
    in.byte(); // the version, checked with the size
    const uint32_t bodyLength = in.uint32();
    message.serial = in.uint32();
    // Kept because the body is stored undecoded, and bodyReader must later read it in the sender's
    // byte order.
    message.bigEndian = in.bigEndian;
    const size_t fieldsEnd = in.beginArray(8);
    while (!in.failed && in.position < fieldsEnd) {
        if (!readHeaderField(in, message)) {
            return false;
        }
    }
    // The last field must stop exactly at the array's end, and after the padding the bytes left
    // must be the body's length, no more and no fewer.
    if (in.failed || in.position != fieldsEnd || !in.align(8) || size - in.position != bodyLength) {
        return false;
    }
    if (message.serial == 0 || !hasRequiredFields(message)) {
        return false;
    }
    message.body.assign(data + in.position, data + size);
    return true;
}

DbusReader bodyReader(const DbusMessage& message)
{
    // The reader points into the message's body, so the message must outlive it and keep its body
    // unchanged meanwhile.
    return DbusReader{message.body.data(), message.body.size(), 0, message.bigEndian, false};
}

bool isReplyTo(const DbusMessage& reply, uint32_t serial)
{
    return (reply.type == DbusMessageType::MethodReturn || reply.type == DbusMessageType::Error) &&
           reply.replySerial == serial;
}

// Addresses the reply to the call's sender and ties it to the call by its serial. The body stays
// empty: the caller must fill it to match the signature.
DbusMessage methodReturn(const DbusMessage& call, std::string_view signature)
{
    DbusMessage reply;
    reply.type = DbusMessageType::MethodReturn;
    reply.flags = dbusNoReplyExpected;
    reply.replySerial = call.serial;
    reply.destination = call.sender;
    // Made, then moved in: GCC 12 warns falsely (-Wrestrict) about assigning a short view.
    reply.signature = std::string(signature);
    return reply;
}

DbusMessage errorReply(const DbusMessage& call, std::string_view name, std::string_view text)
{
    DbusMessage reply = methodReturn(call, "s");
    reply.type = DbusMessageType::Error;
    reply.errorName = std::string(name);
    DbusWriter body;
    body.string(text);
    reply.body = std::move(body.bytes);
    return reply;
}

DbusMessage dbusMethodCall(std::string_view destination, std::string_view path,
                           std::string_view interface, std::string_view member,
                           std::string_view signature)
{
    DbusMessage call;
    call.type = DbusMessageType::MethodCall;
    call.destination = destination;
    call.path = path;
    call.interface = interface;
    call.member = member;
    call.signature = signature;
    return call;
}

std::string stringReplyOf(const DbusMessage& reply)
{
    // An error reply gives an empty string just like a wrong type, which openDbusConnection takes
    // as a failed Hello.
    if (reply.type != DbusMessageType::MethodReturn || reply.signature != "s") {
        return {};
    }
    DbusReader in = bodyReader(reply);
    std::string value = in.string();
    return in.failed ? std::string{} : value;
}

std::vector<DbusSocketAddress> parseDbusAddress(std::string_view address)
{
    std::vector<DbusSocketAddress> found;
    while (!address.empty()) {
        const size_t end = address.find(';');
        const std::string_view entry = address.substr(0, end);
        // The rest is cut off before the entry is looked at, so that each continue below still
        // moves on; the pairs further down work the same way.
        address = end == std::string_view::npos ? std::string_view{} : address.substr(end + 1);
        const size_t colon = entry.find(':');
        if (colon == std::string_view::npos || entry.substr(0, colon) != "unix") {
            continue;
        }
        std::string_view pairs = entry.substr(colon + 1);
        while (!pairs.empty()) {
            const size_t comma = pairs.find(',');
            const std::string_view pair = pairs.substr(0, comma);
            pairs = comma == std::string_view::npos ? std::string_view{} : pairs.substr(comma + 1);
            const size_t equals = pair.find('=');
            if (equals == std::string_view::npos) {
                continue;
            }
            const std::string_view key = pair.substr(0, equals);
            DbusSocketAddress socket;
            // Other keys, such as guid, are passed over, and a path with a broken escape or no
            // text is dropped. The order of the address is kept, as openDbusConnection tries the
            // results in turn.
            if ((key == "path" || key == "abstract") &&
                unescape(pair.substr(equals + 1), socket.path) && !socket.path.empty()) {
                socket.abstract = key == "abstract";
                found.push_back(std::move(socket));
            }
        }
    }
    return found;
}

std::string dbusAuthRequest(unsigned long userId)
{
    static constexpr char digits[] = "0123456789abcdef";
    const std::string decimal = std::to_string(userId);
    // The protocol wants one zero byte before the first command, so it is made by count; in a
    // string literal it would end the text.
    std::string request(1, '\0');
    request += "AUTH EXTERNAL ";
    for (const char c : decimal) {
        const auto value = static_cast<unsigned char>(c);
        // Each decimal digit of the id is sent as the hex of its character code: user 1000 becomes
        // "31303030", since '1' is 0x31 and '0' is 0x30.
        request += digits[value >> 4];
        request += digits[value & 0x0F];
    }
    request += "\r\n";
    return request;
}

bool dbusAuthAccepted(std::string_view line)
{
    // The space keeps longer words that begin with OK from passing; what follows it, the server's
    // id, is not looked at.
    return line == "OK" || line.substr(0, 3) == "OK ";
}
