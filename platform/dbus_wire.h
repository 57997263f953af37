// The D-Bus wire format, as bytes: messages written and read, bus addresses
// and the lines of the authentication. No socket here: the screen reader's
// bus code wraps these around one, and the unit tests and the fuzzer feed
// them bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Writes values in the little-endian wire form, each aligned to its size
// from the start of the buffer (a message body starts 8-aligned, so the
// body's own start serves).
struct DbusWriter {
    std::vector<uint8_t> bytes;

    void align(size_t alignment);
    void byte(uint8_t value);
    void boolean(bool value);
    void int32(int32_t value);
    void uint32(uint32_t value);
    void int16(int16_t value);
    void float64(double value);
    void string(std::string_view value);
    void objectPath(std::string_view value) { string(value); }
    void signature(std::string_view value);
    // An array: begin returns a mark for end, which fills in its length.
    // elementAlignment is that of the element type (8 for structs and dict
    // entries), padded before the first element even when there is none.
    struct ArrayMark {
        size_t lengthAt = 0;
        size_t firstElement = 0;
    };
    ArrayMark beginArray(size_t elementAlignment);
    void endArray(ArrayMark mark);
    void beginStruct() { align(8); }
    // A variant's signature; its value follows.
    void variantSignature(std::string_view signature) { this->signature(signature); }
};

// Reads values of the wire form from bytes that it never reads past; any
// error (too short, a bad length, a string without its 0) sets failed, and
// every later read then gives zero or empty values.
struct DbusReader {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t position = 0;
    bool bigEndian = false;
    bool failed = false;

    bool align(size_t alignment);
    // The next width bytes, aligned to width; null (and failed) past the end.
    const uint8_t* take(size_t width);
    uint8_t byte();
    bool boolean();
    int16_t int16();
    uint16_t uint16();
    int32_t int32();
    uint32_t uint32();
    uint64_t uint64();
    std::string string();
    std::string objectPath() { return string(); }
    // length bytes and the zero after them, as a string.
    std::string text(size_t length);
    std::string signature();
    // The end position of an array that begins here, after its length and
    // the padding before its elements; 0 when it cannot be read.
    size_t beginArray(size_t elementAlignment);
    // Skips one value of the single complete type that signature starts
    // with at index; index moves past the type. Nesting is limited as the
    // bus limits it.
    bool skipValue(std::string_view signature, size_t& index, int depth = 0);
    bool atEnd() const { return position >= size; }
};

// The alignment of the single complete type starting with code.
size_t dbusAlignment(char code);

enum class DbusMessageType : uint8_t {
    Invalid = 0,
    MethodCall = 1,
    MethodReturn = 2,
    Error = 3,
    Signal = 4,
};

inline constexpr uint8_t dbusNoReplyExpected = 0x1;

struct DbusMessage {
    DbusMessageType type = DbusMessageType::Invalid;
    uint8_t flags = 0;
    uint32_t serial = 0;
    uint32_t replySerial = 0;
    std::string path;
    std::string interface;
    std::string member;
    std::string errorName;
    std::string destination;
    std::string sender;
    std::string signature;
    std::vector<uint8_t> body;
    bool bigEndian = false; // how the body was written
};

// The whole message as sent (little-endian); the body must have been written
// by a DbusWriter.
std::vector<uint8_t> encodeDbusMessage(const DbusMessage& message);

// The largest message accepted; the bus itself allows 128 MiB, but nothing a
// screen reader sends comes near this.
inline constexpr size_t dbusMessageLimit = 16u << 20;

// How many bytes the message starting at data takes: 0 when more bytes are
// needed to tell, SIZE_MAX when the bytes cannot start a message (or it
// would exceed dbusMessageLimit).
size_t dbusMessageSize(const uint8_t* data, size_t size);
// Decodes one whole message of exactly size bytes; false when it is not one.
bool decodeDbusMessage(const uint8_t* data, size_t size, DbusMessage& message);

// A reader over a message's body.
DbusReader bodyReader(const DbusMessage& message);

// Whether a reply answers the call with that serial.
bool isReplyTo(const DbusMessage& reply, uint32_t serial);

// Replies to a call: a return with an empty body (to be written), or an
// error with a text.
DbusMessage methodReturn(const DbusMessage& call, std::string_view signature);
DbusMessage errorReply(const DbusMessage& call, std::string_view name, std::string_view text);
// A method call with its header filled in; the body is the caller's.
DbusMessage dbusMethodCall(std::string_view destination, std::string_view path,
                           std::string_view interface, std::string_view member,
                           std::string_view signature);
// The string a method return holds as its one value; empty for any other
// reply.
std::string stringReplyOf(const DbusMessage& reply);

// A socket address taken from a bus address: a file name, or a name in the
// abstract namespace (Linux).
struct DbusSocketAddress {
    std::string path;
    bool abstract = false;
};
// The unix-socket entries of a bus address ("unix:path=...;unix:abstract=..."),
// in order, with their %-escapes undone; other transports are left out.
std::vector<DbusSocketAddress> parseDbusAddress(std::string_view address);

// The authentication: the client's first bytes (a 0 byte, then EXTERNAL with
// the user id), and whether a server line (without its CR LF) accepts it.
std::string dbusAuthRequest(unsigned long userId);
bool dbusAuthAccepted(std::string_view line);
