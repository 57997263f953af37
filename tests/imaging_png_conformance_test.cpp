// The PNG decoder against the public PngSuite corpus: every corrupted file
// refused with the result its damage calls for, every other file decoded to
// the red, green and blue that Pillow reads from it, pixel for pixel. The
// ctest fixture imaging_png_reference_pictures makes Pillow's pictures
// before this runs.
#include "imaging/codecs.h"
#include "imaging/png_codec.h"
#include "tests/reference_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#ifndef VELMARROW_IMAGING_REFERENCE_DIR
#error "VELMARROW_IMAGING_REFERENCE_DIR names the folder of the raw reference pictures"
#endif

namespace {

namespace fs = std::filesystem;

const fs::path corpus = fs::path(VELMARROW_TEST_DATA_DIR) / "pngsuite";
const fs::path references = fs::path(VELMARROW_IMAGING_REFERENCE_DIR) / "pngsuite";

// The corrupted files and what each is refused as; every other file decodes.
const std::map<std::string, DecodeResult> refusals = {
    {"xc1n0g08", DecodeResult::PngBadHeader},    // colour type 1
    {"xc9n2c08", DecodeResult::PngBadHeader},    // colour type 9
    {"xd0n2c08", DecodeResult::PngBadHeader},    // bit depth 0
    {"xd3n2c08", DecodeResult::PngBadHeader},    // bit depth 3
    {"xd9n2c08", DecodeResult::PngBadHeader},    // bit depth 99
    {"xcsn0g01", DecodeResult::PngBadChecksum},  // the data chunk's CRC, which Pillow lets by
    {"xhdn0g08", DecodeResult::PngBadChecksum},  // the header's CRC
    {"xdtn0g01", DecodeResult::PngBadChunks},    // no data chunk
    {"xcrn0g04", DecodeResult::PngBadSignature}, // LF turned into CR LF
    {"xlfn0g04", DecodeResult::PngBadSignature}, // CR LF turned into LF
    {"xs1n0g01", DecodeResult::PngBadSignature}, // signature byte 1
    {"xs2n0g01", DecodeResult::PngBadSignature}, // signature byte 2
    {"xs4n0g01", DecodeResult::PngBadSignature}, // signature byte 4
    {"xs7n0g01", DecodeResult::PngBadSignature}, // signature byte 7
};

std::vector<std::string> corpusFiles()
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
        if (entry.path().extension() == ".png") {
            names.push_back(entry.path().stem().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The picture as decodePngRows hands it over, a row at a time.
DecodeResult decodeByRows(const std::vector<uint8_t>& bytes, size_t maxPixels, Image& image)
{
    return decodePngRows(
        bytes, maxPixels,
        [&image](size_t width, size_t height) {
            image.width = static_cast<int>(width);
            image.height = static_cast<int>(height);
            return true;
        },
        [&image](size_t, const uint32_t* row) {
            image.pixels.insert(image.pixels.end(), row, row + image.width);
        });
}

class ImagingPngConformance : public ::testing::TestWithParam<std::string> {};

TEST_P(ImagingPngConformance, DecodesAsPillowOrRefuses)
{
    const std::string& name = GetParam();
    const std::vector<uint8_t> bytes = readTestFile(corpus / (name + ".png"));
    ASSERT_FALSE(bytes.empty());
    DecodeOptions options;
    options.maxPixels = 256 * 600;
    options.palette.fill(0x5A5A5A5A);
    const DecodedImage decoded = decodePng(bytes, options);
    EXPECT_EQ(decoded.palette, options.palette);
    Image byRows;
    const DecodeResult rowsResult = decodeByRows(bytes, options.maxPixels, byRows);
    const auto refusal = refusals.find(name);
    if (refusal != refusals.end()) {
        EXPECT_EQ(decoded.result, refusal->second) << static_cast<int>(decoded.result);
        EXPECT_TRUE(decoded.image.pixels.empty());
        EXPECT_EQ(rowsResult, refusal->second);
        return;
    }
    ASSERT_EQ(decoded.result, DecodeResult::Decoded) << static_cast<int>(decoded.result);
    // Row by row, the same pixels, except where the file is interlaced.
    const bool interlaced = bytes.size() > 28 && bytes[28] != 0;
    EXPECT_EQ(rowsResult, interlaced ? DecodeResult::NotDecodable : DecodeResult::Decoded);
    if (!interlaced) {
        EXPECT_EQ(byRows.pixels, decoded.image.pixels);
    }
    const ReferencePicture reference = readReferencePicture(references / (name + ".rgb"));
    ASSERT_GT(reference.width, 0U)
        << "no reference picture for " << name << " in " << references
        << "; ctest runs the fixture imaging_png_reference_pictures that makes them";
    ASSERT_EQ(decoded.image.width, static_cast<int>(reference.width));
    ASSERT_EQ(decoded.image.height, static_cast<int>(reference.height));
    size_t wrong = 0;
    for (uint32_t y = 0; y < reference.height; ++y) {
        for (uint32_t x = 0; x < reference.width; ++x) {
            const uint32_t got = decoded.image.pixels[static_cast<size_t>(y) * reference.width + x];
            if (got != reference.at(x, y) && ++wrong <= 5) {
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got
                              << " instead of " << reference.at(x, y);
            }
        }
    }
    EXPECT_EQ(wrong, 0U);
}

INSTANTIATE_TEST_SUITE_P(PngSuite, ImagingPngConformance, ::testing::ValuesIn(corpusFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

// The table names files that are there.
TEST(ImagingPngCorpus, HoldsEveryRefusedFile)
{
    const std::vector<std::string> files = corpusFiles();
    EXPECT_GE(files.size(), 170U);
    for (const auto& [name, result] : refusals) {
        EXPECT_TRUE(std::binary_search(files.begin(), files.end(), name)) << name;
    }
}

} // namespace
