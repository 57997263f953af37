// The D-Bus wire format: messages written and read back, the reader's bounds,
// values skipped by signature, bus addresses and the authentication lines.
#include "platform/dbus_wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Fills the header fields and leaves the body empty; a test that gives a signature has to write a
// body to match. Serial 7 and sender ":1.9" are what a reply to this call must name.
DbusMessage call(std::string_view member, std::string_view signature)
{
    DbusMessage message;
    message.type = DbusMessageType::MethodCall;
    message.serial = 7;
    message.path = "/org/a11y/atspi/accessible/2";
    message.interface = "org.a11y.atspi.Text";
    message.member = member;
    message.destination = ":1.5";
    message.sender = ":1.9";
    message.signature = signature;
    return message;
}

TEST(DbusWire, MessagesReadBackAsWritten)
{
    // The signature "iu" promises an int32 and then a uint32, the order in which the body is
    // written and later read.
    DbusMessage sent = call("GetTextAtOffset", "iu");
    DbusWriter body;
    body.int32(-3);
    body.uint32(5);
    sent.body = body.bytes;
    const std::vector<uint8_t> bytes = encodeDbusMessage(sent);
    ASSERT_EQ(dbusMessageSize(bytes.data(), bytes.size()), bytes.size());

    DbusMessage read;
    ASSERT_TRUE(decodeDbusMessage(bytes.data(), bytes.size(), read));
    EXPECT_EQ(read.type, DbusMessageType::MethodCall);
    EXPECT_EQ(read.serial, 7U);
    EXPECT_EQ(read.path, sent.path);
    EXPECT_EQ(read.interface, sent.interface);
    EXPECT_EQ(read.member, sent.member);
    EXPECT_EQ(read.destination, sent.destination);
    EXPECT_EQ(read.sender, sent.sender);
    EXPECT_EQ(read.signature, "iu");
    DbusReader in = bodyReader(read);
    EXPECT_EQ(in.int32(), -3);
    EXPECT_EQ(in.uint32(), 5U);
    EXPECT_FALSE(in.failed);
    EXPECT_TRUE(in.atEnd());

    // The reply is built from the decoded call, so it also shows that serial and sender survived:
    // the sender ":1.9" becomes its destination.
    DbusMessage reply = errorReply(read, "org.freedesktop.DBus.Error.UnknownMethod", "no");
    reply.serial = 8; // as sending gives it
    const std::vector<uint8_t> replyBytes = encodeDbusMessage(reply);
    DbusMessage readReply;
    ASSERT_TRUE(decodeDbusMessage(replyBytes.data(), replyBytes.size(), readReply));
    EXPECT_TRUE(isReplyTo(readReply, 7));
    // 8 is the reply's own serial; only the serial of the call it answers may match.
    EXPECT_FALSE(isReplyTo(readReply, 8));
    EXPECT_EQ(readReply.errorName, "org.freedesktop.DBus.Error.UnknownMethod");
    EXPECT_EQ(readReply.destination, ":1.9");
    EXPECT_EQ(bodyReader(readReply).string(), "no");
}

// Every value starts at a multiple of its alignment counted from the start of the bytes, so writer
// and reader must pad alike. The values after the containers show whether both ended at the same
// place.
TEST(DbusWire, ContainersKeepTheirAlignmentAndLength)
{
    DbusWriter out;
    out.byte(1);
    // The byte takes offset 0, the array's length offsets 4 to 7, and elements aligned to 8 would
    // start at 8. The mark lets endArray fill in the length, here 0.
    const DbusWriter::ArrayMark empty = out.beginArray(8);
    out.endArray(empty);
    // a{sv} with one entry holding a struct (so).
    const DbusWriter::ArrayMark dictionary = out.beginArray(8);
    out.beginStruct();
    out.string("Parent");
    out.variantSignature("(so)");
    // Struct alignment at work: the variant's signature ends at offset 33, so the inner struct
    // starts at 40.
    out.beginStruct();
    out.string(":1.1");
    out.objectPath("/org/a11y/atspi/accessible/root");
    out.endArray(dictionary);
    out.float64(1.5);
    out.int16(-2);

    DbusReader in{out.bytes.data(), out.bytes.size()};
    EXPECT_EQ(in.byte(), 1);
    const size_t emptyEnd = in.beginArray(8);
    EXPECT_EQ(in.position, 8U) << "an empty array still pads to its element";
    EXPECT_EQ(emptyEnd, in.position);
    // skipValue moves index past the part of the signature it used, here the five characters of
    // "a{sv}", and the reader past the value.
    size_t index = 0;
    ASSERT_TRUE(in.skipValue("a{sv}", index));
    EXPECT_EQ(index, 5U);
    // The double is read as its bits, which have the same size and alignment: 1.5 has the exponent
    // bits 0x3FF and the top fraction bit set, giving 0x3FF8 and then zeros.
    EXPECT_EQ(in.uint64(), 0x3FF8000000000000ULL);
    EXPECT_EQ(in.int16(), -2);
    EXPECT_TRUE(in.atEnd());
    EXPECT_FALSE(in.failed);
}

TEST(DbusWire, TheReaderNeverReadsPastItsBytes)
{
    DbusWriter out;
    out.string("hello");
    const std::vector<uint8_t> whole = out.bytes;
    // "hello" takes 10 bytes: 4 for the length, 5 for the text and 1 for the final 0. Each size
    // from 0 to 9 cuts into one of these and must fail with an empty string.
    for (size_t size = 0; size < whole.size(); ++size) {
        DbusReader in{whole.data(), size};
        EXPECT_EQ(in.string(), "");
        EXPECT_TRUE(in.failed) << size;
    }
    std::vector<uint8_t> unterminated = whole;
    unterminated.back() = 'x';
    DbusReader in{unterminated.data(), unterminated.size()};
    in.string();
    EXPECT_TRUE(in.failed) << "a string without its 0";
    // Position 0 holds the length 5, which could be read again, so the zero comes from the failure
    // that the reader remembers.
    in.position = 0;
    EXPECT_EQ(in.uint32(), 0U) << "after a failure every read gives zero";

    // The length announces far more than the 4 bytes that follow it. It must be checked against
    // what is left before an element is read.
    const uint8_t hugeArray[] = {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0};
    DbusReader array{hugeArray, sizeof hugeArray};
    EXPECT_EQ(array.beginArray(4), 0U);
    EXPECT_TRUE(array.failed);

    struct Case {
        const char* signature;
        bool valid;
    };
    // Signatures that are no single complete type fail without reading past.
    const Case signatures[] = {{"a", false},   {"(", false}, {"()", false}, {"a{vs}", false},
                               {"{ss}", true}, {"z", false}, {"(i", false}};
    // Zeros read as empty arrays, empty strings and plain zero values, so a failure below comes
    // from the signature and not from the data. The array in "a" is empty too, yet its missing
    // element type must be noticed.
    const uint8_t zeros[64] = {};
    for (const Case& c : signatures) {
        // A new reader for each case, since a failed one stays failed.
        DbusReader reader{zeros, sizeof zeros};
        size_t k = 0;
        EXPECT_EQ(reader.skipValue(c.signature, k), c.valid) << c.signature;
    }
    // The outermost array is empty in these bytes, so the depth has to be judged from the
    // signature, not from the elements met.
    std::string deep(80, 'a');
    deep += 'i';
    DbusReader nested{zeros, sizeof zeros};
    size_t k = 0;
    EXPECT_FALSE(nested.skipValue(deep, k)) << "nesting beyond the bus's limit";
}

TEST(DbusWire, BytesThatAreNoMessageAreRefused)
{
    DbusMessage sent = call("GetText", "ii");
    DbusWriter body;
    body.int32(0);
    body.int32(-1);
    sent.body = body.bytes;
    const std::vector<uint8_t> good = encodeDbusMessage(sent);
    // The fixed header has 16 bytes; with one less the size is not known yet, which 0 tells the
    // caller.
    EXPECT_EQ(dbusMessageSize(good.data(), 15), 0U) << "too short to tell";

    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
    };
    const Case cases[] = {
        {"endianness", 0, 'x'},       {"version", 3, 2},       {"type", 1, 9},
        {"serial 0", 8, 0},           {"body length", 4, 200}, {"fields length", 12, 3},
        {"field signature", 18, 'u'}, // the path's variant says u
    };
    // Each case spoils a fresh copy of the valid message in one place, so one check at a time is
    // put to the test.
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        // The serial fills four bytes, and all of them have to be 0 for it to count as missing.
        if (c.at == 8) {
            bad[8] = bad[9] = bad[10] = bad[11] = 0;
        } else {
            bad[c.at] = c.value;
        }
        DbusMessage read;
        EXPECT_FALSE(decodeDbusMessage(bad.data(), bad.size(), read)) << c.what;
    }
    DbusMessage read;
    // The size passed in must match the message exactly; a single byte more is refused, not
    // ignored.
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    EXPECT_FALSE(decodeDbusMessage(longer.data(), longer.size(), read)) << "bytes past the body";

    const uint8_t huge[16] = {'l', 1, 0, 1, 0, 0, 0, 0x7F, 1, 0, 0, 0, 0, 0, 0, 0};
    // The body length's top byte is 0x7F, about two gigabytes. SIZE_MAX keeps this apart from 0:
    // more bytes would help there, but not here.
    EXPECT_EQ(dbusMessageSize(huge, sizeof huge), SIZE_MAX) << "larger than any reader sends";

    DbusMessage noMember = call("", "");
    const std::vector<uint8_t> bytes = encodeDbusMessage(noMember);
    EXPECT_FALSE(decodeDbusMessage(bytes.data(), bytes.size(), read)) << "a call without a member";
}

// These bytes are written by hand, not by the encoder, so the reader has to follow the order named
// in the first byte. The message must carry that order on to bodyReader, or -2 would come out
// wrong.
TEST(DbusWire, BigEndianMessagesAreRead)
{
    // A call with path "/a", member "M", serial 2 and a body of one int32, big-endian.
    const std::vector<uint8_t> bytes = {
        'B',  1,    0,    1,    0, 0,   0, 4, 0,   0,   0, 2, 0, 0, 0, 39, // header
        1,    1,    'o',  0,    0, 0,   0, 2, '/', 'a', 0, 0, 0, 0, 0, 0,  // path
        3,    1,    's',  0,    0, 0,   0, 1, 'M', 0,   0, 0, 0, 0, 0, 0,  // member
        8,    1,    'g',  0,    1, 'i', 0, 0,                              // signature
        0xFF, 0xFF, 0xFF, 0xFE,                                            // -2
    };
    // The fields' length (39) runs to the last field's end, before the padding.
    DbusMessage read;
    // The fields start at 16. The path ends at 27 and pads to 32, the member ends at 42 and pads
    // to 48, the signature ends at 55: 55 - 16 = 39. The body follows at 56.
    ASSERT_TRUE(decodeDbusMessage(bytes.data(), bytes.size(), read));
    EXPECT_EQ(read.path, "/a");
    EXPECT_EQ(read.member, "M");
    EXPECT_EQ(bodyReader(read).int32(), -2);
}

// Addresses are separated by semicolons, and one that gives no usable unix socket is left out
// without spoiling the next. Escapes are decoded, "%20" to a blank, while a cut or non-hexadecimal
// one drops its address. Keys such as guid do not show in the result.
TEST(DbusWire, AddressesGiveTheirUnixSockets)
{
    struct Case {
        const char* address;
        std::vector<DbusSocketAddress> expected;
    };
    const Case cases[] = {
        {"unix:path=/run/user/1000/bus", {{"/run/user/1000/bus", false}}},
        {"unix:path=/tmp/at-spi/bus_0,guid=0123", {{"/tmp/at-spi/bus_0", false}}},
        {"unix:abstract=/tmp/dbus-X,guid=9", {{"/tmp/dbus-X", true}}},
        {"tcp:host=localhost,port=1;unix:path=/b%20us", {{"/b us", false}}},
        {"unix:path=/bad%2", {}},
        {"unix:path=/bad%zz", {}},
        {"unix:tmpdir=/tmp", {}},
        {"", {}},
        {"nonsense", {}},
    };
    for (const Case& c : cases) {
        const std::vector<DbusSocketAddress> found = parseDbusAddress(c.address);
        // Stops at a different count, as the loop below indexes both lists by the size of one.
        ASSERT_EQ(found.size(), c.expected.size()) << c.address;
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].path, c.expected[i].path);
            EXPECT_EQ(found[i].abstract, c.expected[i].abstract);
        }
    }
}

TEST(DbusWire, AuthenticationLines)
{
    // The user id is sent as the hex codes of its decimal digits: "1000" becomes 31 30 30 30. The
    // length 25 is 1 for the leading 0, 14 for the words, 8 for the digits and 2 for CR LF.
    EXPECT_EQ(dbusAuthRequest(1000), std::string("\0AUTH EXTERNAL 31303030\r\n", 25));
    EXPECT_TRUE(dbusAuthAccepted("OK 1234deadbeef"));
    EXPECT_FALSE(dbusAuthAccepted("REJECTED EXTERNAL"));
    // "OK" must stand as a word of its own, not just begin the line.
    EXPECT_FALSE(dbusAuthAccepted("OKAY"));
}

} // namespace
