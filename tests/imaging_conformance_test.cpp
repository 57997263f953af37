// The loader against a public BMP corpus: the result for every file and, for
// every file loaded, its red, green and blue pixel for pixel against the
// corpus's reference picture. The reference PNGs are turned into raw RGB by
// the ctest fixture imaging_reference_pictures before this runs.
#include "console/console.h"
#include "console/console_probe.h"
#include "console/pixels.h"
#include "tests/reference_picture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#ifndef VELMARROW_IMAGING_REFERENCE_DIR
#error "VELMARROW_IMAGING_REFERENCE_DIR names the folder of the raw reference pictures"
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// SetUp fills the whole buffer with this value. Its top byte is not 0, so under Check::Picture a
// pixel the loader left alone cannot pass for a loaded one.
constexpr uint32_t earlier = 0x5A5A5A5A;

const fs::path corpus = fs::path(VELMARROW_TEST_DATA_DIR) / "bmpsuite";
const fs::path references = VELMARROW_IMAGING_REFERENCE_DIR;

// Chooses how LoadsAsExpected works out the expected pixel. Picture has no case of its own in the
// switch and falls to the default, while Unchanged returns before any reference is read.
enum class Check {
    Picture,     // every pixel as the reference, top byte 0
    TopByteKept, // as the reference, the top byte from the file's fourth byte
    BadIndices,  // indices past the file's 101 entries are black
    BottomRows,  // result 3: only the bottom 13 rows were in the file
    Unchanged,   // refused: buffer and palette as before
};

// The defaults describe a refused file, so a row of just file and result is complete. Any other
// check needs a reference: its name is turned into a std::string, which must not be given a null
// pointer.
struct CorpusCase {
    const char* file;
    int result;
    const char* reference = nullptr;
    Check check = Check::Unchanged;
};

// Names the case in test listings by its file.
void PrintTo(const CorpusCase& c, std::ostream* out)
{
    *out << c.file;
}

// Used twice: for the parameters of ImagingConformance and for the check against the folder. A
// file added to the corpus therefore needs a row here.
std::vector<CorpusCase> corpusCases()
{
    std::vector<CorpusCase> cases = {
        {"g/pal1", 0, "pal1", Check::Picture},
        {"g/pal1wb", 0, "pal1", Check::Picture},
        {"g/pal1bg", 0, "pal1bg", Check::Picture},
        {"g/pal4", 0, "pal4", Check::Picture},
        {"g/pal4gs", 0, "pal4gs", Check::Picture},
        {"g/pal8", 0, "pal8", Check::Picture},
        {"g/pal8-0", 0, "pal8", Check::Picture},
        {"g/pal8gs", 0, "pal8gs", Check::Picture},
        {"g/pal8w124", 0, "pal8w124", Check::Picture},
        {"g/pal8w125", 0, "pal8w125", Check::Picture},
        {"g/pal8w126", 0, "pal8w126", Check::Picture},
        {"g/pal8nonsquare", 0, "pal8nonsquare-e", Check::Picture},
        {"g/rgb24", 0, "rgb24", Check::Picture},
        {"g/rgb24pal", 0, "rgb24", Check::Picture},
        // The 32-bit files show the same picture as rgb24.png; rgba32.png
        // belongs to the alpha files, which the loader refuses.
        {"g/rgb32", 0, "rgb24", Check::TopByteKept},
        {"g/pal8topdown", 0, "pal8", Check::Picture},
        {"g/rgb32bfdef", 0, "rgb24", Check::Picture},
        {"q/pal8os2v2-40sz", 0, "pal8", Check::Picture},
        {"b/badbitssize", 0, "pal1", Check::Picture},
        {"b/baddens1", 0, "pal1", Check::Picture},
        {"b/baddens2", 0, "pal1", Check::Picture},
        {"b/badfilesize", 0, "pal1", Check::Picture},
        {"b/badpalettesize", 0, "pal8", Check::Picture},
        {"b/badplanes", 0, "pal1", Check::Picture},
        {"q/pal8offs", 0, "pal8", Check::Picture},
        {"q/pal8oversizepal", 0, "pal8", Check::Picture},
        {"q/rgb24largepal", 0, "rgb24", Check::Picture},
        {"q/pal1p1", 0, "pal1p1", Check::Picture},
        {"b/pal8badindex", 0, "pal8", Check::BadIndices},
        {"q/rgb32fakealpha", 0, "rgb24", Check::TopByteKept},
        {"b/shortfile", 3, "pal1", Check::BottomRows},
    };
    const std::pair<int, std::vector<const char*>> refused[] = {
        // Bit fields with other masks, and compressed rows.
        {3,
         {"g/rgb32bf", "q/rgb32-111110", "q/rgb32-7187", "g/pal4rle", "g/pal8rle", "q/pal4rlecut",
          "q/pal4rletrns", "q/pal8rlecut", "q/pal8rletrns", "b/badrle", "b/badrle4", "b/badrle4bis",
          "b/badrle4ter", "b/badrlebis", "b/badrleter", "b/rletopdown", "q/rgb24jpeg", "q/rgb24png",
          "q/rgba32abf"}},
        // Information headers other than 40 bytes.
        {3,
         {"g/pal8os2",     "g/pal8v4",         "g/pal8v5",       "q/pal8os2-hs",   "q/pal8os2-sz",
          "q/pal8os2sp",   "q/pal8os2v2-16",   "q/pal8os2v2-sz", "q/pal8os2v2",    "q/rgb24rle24",
          "q/pal1huffmsb", "q/rgb32h52",       "q/rgba32h56",    "q/rgb32-xbgr",   "q/rgba32-1",
          "q/rgba32-2",    "q/rgba32-1010102", "q/rgba32-81284", "q/rgba32-61754", "q/rgba16-1924",
          "q/rgba16-4444", "q/rgba16-5551",    "b/badheadersize"}},
        // 15 or 16 bits.
        {1,
         {"g/rgb16", "g/rgb16bfdef", "g/rgb16-565", "g/rgb16-565pal", "q/rgb16-231", "q/rgb16-3103",
          "q/rgb16faketrns", "b/rgb16-880"}},
        // Other bit depths, bad sizes, another signature.
        {3,
         {"q/pal2", "q/pal2color", "q/rgba64", "b/badbitcount", "b/badwidth", "b/reallybig",
          "x/ba-bm"}},
    };
    for (const auto& [result, files] : refused) {
        for (const char* file : files) {
            // Two values only: reference stays null and check stays Unchanged, so each of these
            // files must leave buffer and palette alone.
            cases.push_back({file, result});
        }
    }
    return cases;
}

ReferencePicture readReference(const std::string& name)
{
    return readReferencePicture(references / (name + ".rgb"));
}

// Little-endian, put together byte by byte so that the host's byte order and alignment do not
// matter. Each higher byte is widened first, because it would otherwise be shifted as a signed
// int. The caller makes sure that at + 3 lies inside the file.
uint32_t fileU32(const Bytes& file, size_t at)
{
    return file[at] | (uint32_t{file[at + 1]} << 8) | (uint32_t{file[at + 2]} << 16) |
           (uint32_t{file[at + 3]} << 24);
}

// The stored byte of pixel (x, y) of a bottom-up file, bytesPerPixel wide.
uint8_t fileByte(const Bytes& file, uint32_t x, uint32_t y, uint32_t height, size_t bytesPerPixel,
                 size_t offset)
{
    const size_t width = fileU32(file, 18);
    // Rows are padded to a multiple of four bytes: 127 pixels of one byte give (127 + 3) / 4 * 4 =
    // 128.
    const size_t rowBytes = (width * bytesPerPixel + 3) / 4 * 4;
    // The pixel data begin where the number at byte 10 says. The bottom row is stored first, so
    // with a height of 64 the picture's row 0 lies 63 rows in. A top-down file would need y itself
    // here.
    return file[fileU32(file, 10) + (height - 1 - y) * rowBytes + x * bytesPerPixel + offset];
}

// GoogleTest accepts only letters, digits and underscores in these names, so "g/pal8-0" becomes
// "g_pal8_0". Two files that differ only in punctuation would collide.
std::string testName(const ::testing::TestParamInfo<CorpusCase>& info)
{
    std::string name = info.param.file;
    for (char& c : name) {
        // The cast matters where char is signed: isalnum is undefined for negative values other
        // than EOF.
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

class ImagingConformance : public ::testing::TestWithParam<CorpusCase> {
  protected:
    // A failed ASSERT here skips the test body, but GoogleTest still runs TearDown.
    void SetUp() override
    {
        // A fresh window: the screen palette starts black.
        ASSERT_EQ(openWindow(800, 600, 24), 0);
        image = createImage(256, 600, earlier);
        ASSERT_TRUE(image);
    }
    // Runs before the fixture's members are destroyed, so the window closes while image still
    // exists.
    void TearDown() override { closeWindow(); }

    std::unique_ptr<ImageBuffer> image;
};

TEST_P(ImagingConformance, LoadsAsExpected)
{
    const CorpusCase& c = GetParam();
    const fs::path file = corpus / (std::string(c.file) + ".bmp");
    ASSERT_TRUE(fs::exists(file)) << file;
    // A copy, since loadBitmap is given the same buffer and a view of it would only be compared
    // with itself.
    const std::vector<uint8_t> before(imageBytes(*image).begin(), imageBytes(*image).end());
    const auto paletteBefore = screenPalette();

    // Expected, not asserted: after a wrong result the buffer is still compared, which shows what
    // the loader did.
    EXPECT_EQ(loadBitmap(file.string(), *image), c.result);

    if (c.check == Check::Unchanged) {
        EXPECT_TRUE(std::equal(before.begin(), before.end(), imageBytes(*image).begin()))
            << "buffer changed";
        EXPECT_EQ(screenPalette(), paletteBefore);
        return;
    }
    const ReferencePicture reference = readReference(c.reference);
    // A reference that could not be read shows as width 0. Stopping here matters because the loops
    // below take their bounds from the reference and would compare nothing.
    ASSERT_GT(reference.width, 0U)
        << "no reference picture " << c.reference << " in " << references
        << "; ctest runs the fixture imaging_reference_pictures that makes them";
    const ImageHeader header = readImageHeader(*image);
    // The sizes must agree before pixels are compared, as the reference's width is used to step
    // through the loaded buffer.
    ASSERT_EQ(header.width, static_cast<int>(reference.width));
    ASSERT_EQ(header.height, static_cast<int>(reference.height));
    EXPECT_EQ(header.pixelSize, 0);

    const Bytes bytes = readTestFile(file);
    const uint32_t* pixels = imagePixels(*image);
    const uint32_t width = reference.width;
    const uint32_t height = reference.height;
    size_t wrong = 0;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // The loaded rows lie one after another at the picture's own width, not at the 256 the
            // buffer was created with: at width 127, row 1 starts at index 127.
            const uint32_t got = pixels[static_cast<size_t>(y) * width + x];
            uint32_t expected = reference.at(x, y);
            switch (c.check) {
            case Check::TopByteKept:
                // Four bytes to a pixel, offset 3 being the fourth. The OR is enough because the
                // reference leaves the top byte 0.
                expected |= uint32_t{fileByte(bytes, x, y, height, 4, 3)} << 24;
                break;
            case Check::BadIndices:
                // With 101 entries the last valid index is 100. From 101 on the reference's colour
                // is dropped and black expected.
                if (fileByte(bytes, x, y, height, 1, 0) >= 101) {
                    expected = 0;
                }
                break;
            case Check::BottomRows:
                // With a height of 64, rows 0 to 50 must still hold the old value and rows 51 to
                // 63 the picture. The subtraction is unsigned, so the reference has to be at least
                // 13 rows high.
                if (y < height - 13) {
                    expected = earlier;
                }
                break;
            default:
                break;
            }
            // The count goes up for every wrong pixel, but only the first five are printed; the
            // total is checked after the loops.
            if (got != expected && ++wrong <= 5) {
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got
                              << " instead of " << expected;
            }
        }
    }
    EXPECT_EQ(wrong, 0U);
    // Past the picture the buffer keeps what it held.
    const size_t used = static_cast<size_t>(width) * height;
    // The first pixel after the picture, index 8128 for 127 x 64, catches a write that runs on;
    // the line below looks at the buffer's very last pixel.
    EXPECT_EQ(pixels[used], earlier);
    EXPECT_EQ(pixels[imageCapacity(*image) - 1], earlier);
}

INSTANTIATE_TEST_SUITE_P(Corpus, ImagingConformance, ::testing::ValuesIn(corpusCases()), testName);

// Compares both ways: a file without a row and a row without a file each make the sets differ.
TEST(ImagingConformanceTable, CoversEveryCorpusFile)
{
    std::set<std::string> listed;
    for (const CorpusCase& c : corpusCases()) {
        // The set would swallow a repeated row and still equal the folder's, so duplicates are
        // caught at insertion.
        EXPECT_TRUE(listed.insert(c.file).second) << c.file << " listed twice";
    }
    std::set<std::string> present;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        if (entry.path().extension() == ".bmp") {
            // The key is the last folder and the name without extension, as in the table:
            // bmpsuite/g/pal1.bmp gives "g/pal1". generic_string keeps the slash forward on every
            // platform.
            present.insert(
                (entry.path().parent_path().filename() / entry.path().stem()).generic_string());
        }
    }
    EXPECT_FALSE(present.empty());
    EXPECT_EQ(listed, present);
}

} // namespace
