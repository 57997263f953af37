// The table of formats: a format is named by its id, chosen by a file's first
// bytes or by a name's extension, and may be recognised without being read.
#include "imaging/codecs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(ImageFormats, EachRowIsFoundByItsIdAndChosenByBytesOrName)
{
    for (const ImageFormat& format : imageFormats()) {
        // Addresses are compared, so the lookup has to return the table's own row and not an equal
        // copy. Two rows sharing an id would fail here as well.
        EXPECT_EQ(&imageFormat(format.id), &format) << format.name;
    }
    const std::vector<uint8_t> bitmap = {'B', 'M'};
    const std::vector<uint8_t> dump = {0xFE, 0, 0, 0, 0};
    const std::vector<uint8_t> oldDump = {0xFD};
    const std::vector<uint8_t> other = {'G', 'I', 'F'};
    EXPECT_EQ(formatOfBytes(bitmap)->id, ImageFormatId::Bitmap);
    EXPECT_EQ(formatOfBytes(dump)->id, ImageFormatId::Dump);
    EXPECT_EQ(formatOfBytes(oldDump)->id, ImageFormatId::OldDump);
    // Bytes that no row claims, and no bytes at all, give a null pointer, which a caller has to
    // test for.
    EXPECT_EQ(formatOfBytes(other), nullptr);
    EXPECT_EQ(formatOfBytes({}), nullptr);

    // Only the last extension counts, in any case of letters. A name without a dot, with another
    // extension or empty falls back to Dump, so unlike the choice by bytes this one has an answer
    // for each of them.
    const std::pair<const char*, ImageFormatId> names[] = {
        {"WhiteSample.bmp", ImageFormatId::Bitmap},
        {"a.BmP", ImageFormatId::Bitmap},
        {"a.dat", ImageFormatId::Dump},
        {"bmp", ImageFormatId::Dump},
        {"a.bmp.old", ImageFormatId::Dump},
        {"", ImageFormatId::Dump},
    };
    for (const auto& [name, id] : names) {
        EXPECT_EQ(formatOfName(name).id, id) << name;
    }
    EXPECT_TRUE(imageFormat(ImageFormatId::Bitmap).lossless);
    EXPECT_EQ(imageFormat(ImageFormatId::OldDump).encode, nullptr) << "only read";
}

TEST(ImageFormats, ARecognisedFormatWithoutADecoderIsNamedAndNotRead)
{
    // Stands outside the table and borrows the Bitmap id. The address check below thus shows that
    // decodeAs reports the row it was given, not one looked up by id.
    const ImageFormat recognisedOnly = {
        ImageFormatId::Bitmap,
        "recognised",
        "rec",
        false,
        [](std::span<const uint8_t> bytes) { return !bytes.empty(); },
        nullptr,
        nullptr,
        nullptr};
    DecodeOptions options;
    options.maxPixels = 100;
    // One entry is marked so that a palette cleared or rebuilt on the way would differ from the
    // one passed in.
    options.palette[3] = 0x123456;
    const std::vector<uint8_t> bytes = {'B', 'M', 1, 2};
    const DecodedImage decoded = decodeAs(recognisedOnly, bytes, options);
    EXPECT_EQ(decoded.result, DecodeResult::NotDecodable);
    EXPECT_EQ(decoded.format, &recognisedOnly);
    EXPECT_TRUE(decoded.image.pixels.empty());
    EXPECT_EQ(decoded.palette, options.palette) << "the palette as given";

    // The same four bytes through the real table: the first two choose Bitmap, but far too little
    // follows for a header. The format is still reported, so a caller can say what it refused.
    const DecodedImage bitmap = decodeImage(bytes, options);
    EXPECT_EQ(bitmap.format, &imageFormat(ImageFormatId::Bitmap)) << "refused, but named";
    EXPECT_EQ(decodeImage({}, options).format, nullptr);
}

} // namespace
