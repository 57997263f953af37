// Bitmap files and raw dumps: the bytes saved, what the loader accepts and
// refuses, and the replacement that never leaves a damaged file.
#include "console/console.h"
#include "console/console_probe.h"
#include "console/pixels.h"
#include "files/file_ops.h"
#include "platform/fake_platform.h"
#include "tests/random_bitmap.h"
#include "tests/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t earlier = 0x5A5A5A5A; // what the buffer held before a load

// Stores the low 16 bits with the low byte first and drops the rest. Both bytes must already
// exist, as nothing here grows the vector.
void putU16(Bytes& bytes, size_t at, uint32_t value)
{
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

// Low byte first: 600 is 0x258 and is stored as 58 02 00 00. The four bytes must already exist.
void putU32(Bytes& bytes, size_t at, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

void append(Bytes& bytes, const Bytes& more)
{
    bytes.insert(bytes.end(), more.begin(), more.end());
}

// A bitmap file built field by field; rows are given as stored.
struct BitmapFields {
    int32_t width = 1;
    // A negative height means that the rows are stored top row first; makeBitmap writes its two's
    // complement bits unchanged.
    int32_t height = 1;
    uint16_t bits = 24;
    uint32_t compression = 0;
    // Changes only the field in the file. makeBitmap still writes a 40-byte info header, so
    // another value here makes a header whose claimed size is wrong.
    uint32_t infoSize = 40;
    // Written straight after the 54 header bytes if there are any. Nothing ties them to
    // compression or bits, so a test can combine them wrongly on purpose.
    std::vector<uint32_t> masks;
    std::vector<uint32_t> table; // 0x00RRGGBB, stored blue, green, red, 0
    size_t gapBytes = 0;         // between the table and the rows
    // Left empty, the file gets the offset at which the rows really start. A value is written as
    // it is, even one inside the header or past the end.
    std::optional<uint32_t> pixelOffset;
    Bytes rows;
};

// Assembles the file in stored order: 14 + 40 header bytes, masks, table, gap, rows. Nothing is
// checked, so inconsistent files can be built. The colour count at offset 46 stays 0, which leaves
// the pixel offset as the only hint of how long the table is.
Bytes makeBitmap(const BitmapFields& fields)
{
    Bytes bytes(54, 0);
    bytes[0] = 'B';
    bytes[1] = 'M';
    putU32(bytes, 14, fields.infoSize);
    putU32(bytes, 18, static_cast<uint32_t>(fields.width));
    putU32(bytes, 22, static_cast<uint32_t>(fields.height));
    putU16(bytes, 26, 1);
    putU16(bytes, 28, fields.bits);
    putU32(bytes, 30, fields.compression);
    for (const uint32_t mask : fields.masks) {
        append(bytes, {static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8),
                       static_cast<uint8_t>(mask >> 16), static_cast<uint8_t>(mask >> 24)});
    }
    for (const uint32_t colour : fields.table) {
        append(bytes, {static_cast<uint8_t>(colour), static_cast<uint8_t>(colour >> 8),
                       static_cast<uint8_t>(colour >> 16), 0});
    }
    // The filler is not zero, so rows read from the gap instead of the pixel offset give wrong
    // pixels rather than plausible black ones.
    bytes.resize(bytes.size() + fields.gapBytes, 0xEE);
    // This must run after the gap is added and before the rows are: at this moment the size is the
    // start of the rows. With a table of two entries and no gap it is 54 + 8 = 62.
    putU32(bytes, 10, fields.pixelOffset.value_or(static_cast<uint32_t>(bytes.size())));
    append(bytes, fields.rows);
    // The file size goes in last, when the total is known.
    putU32(bytes, 2, static_cast<uint32_t>(bytes.size()));
    return bytes;
}

// 24-bit rows, bottom row first, of a picture whose pixel (x, y) is colour(x, y).
template <typename Colour> Bytes rows24(int width, int height, Colour colour)
{
    // Rounds a row up to a multiple of four bytes: width 5 gives (15 + 3) / 4 * 4 = 16, and width
    // 4 gives (12 + 3) / 4 * 4 = 12. The padding stays 0.
    const size_t rowBytes = (3 * static_cast<size_t>(width) + 3) / 4 * 4;
    Bytes rows(rowBytes * static_cast<size_t>(height), 0);
    for (int y = 0; y < height; ++y) {
        // Picture row 0 lands in the last stored row and row height - 1 in the first.
        uint8_t* row = rows.data() + rowBytes * static_cast<size_t>(height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const uint32_t c = colour(x, y);
            // Blue is stored first: 0x112233 becomes 33 22 11.
            row[3 * x] = static_cast<uint8_t>(c);
            row[3 * x + 1] = static_cast<uint8_t>(c >> 8);
            row[3 * x + 2] = static_cast<uint8_t>(c >> 16);
        }
    }
    return rows;
}

// x and y have different weights, so swapped coordinates show up: pattern(1, 2) is 269 and
// pattern(2, 1) is 145. The mask keeps the top byte 0, as it is after a 24-bit load.
uint32_t pattern(int x, int y)
{
    return static_cast<uint32_t>((x * 7 + y * 131) & 0xFFFFFF);
}

Bytes readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The bytes include the image's header as well as its pixels, so comparing two results also
// notices a changed width, height or pixelSize.
Bytes bufferBytes(const ImageBuffer& image)
{
    const std::span<const uint8_t> bytes = imageBytes(image);
    return {bytes.begin(), bytes.end()};
}

std::unique_ptr<ImageBuffer> filledImage(int width, int height, uint32_t value)
{
    std::unique_ptr<ImageBuffer> image = createImage(width, height, value);
    return image;
}

// Directory iteration has no fixed order, hence the sort. Tests compare the whole list, so a
// temporary file left behind by a save appears as an extra name.
std::vector<std::string> folderEntries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class ImagingBitmap : public ::testing::Test {
  protected:
    // The window must be open before a test loads anything, since loading without one returns 1.
    // The ASSERTs keep a test body from running on a half-built fixture.
    void SetUp() override
    {
        ASSERT_EQ(openWindow(800, 600, 24), 0);
        folder = temporary.path;
        ASSERT_FALSE(folder.empty());
        image = createImage(256, 600, earlier);
        ASSERT_TRUE(image);
    }
    // NothingLoadsWithoutAWindow has closed the window by itself when this runs, so closeWindow
    // must accept being called twice.
    void TearDown() override { closeWindow(); }

    std::string path(const std::string& name) const { return (folder / name).string(); }

    // Loads and checks that a refused file changed neither the buffer nor the
    // screen palette.
    void expectRefused(const Bytes& file, int result, const std::string& what)
    {
        const Bytes before = bufferBytes(*image);
        // Plain auto takes a copy, which the load cannot alter, so the last check really compares
        // the state before with the state after.
        const auto palette = screenPalette();
        EXPECT_EQ(loadBitmapBytes(file, *image), result) << what;
        EXPECT_EQ(bufferBytes(*image), before) << what;
        EXPECT_EQ(screenPalette(), palette) << what;
    }

    TempFolder temporary{"velmarrow-imaging"};
    fs::path folder;
    // Holds 256 x 600 = 153600 pixels. The size limits in the tests below follow from that
    // capacity.
    std::unique_ptr<ImageBuffer> image;
};

TEST_F(ImagingBitmap, SaveWritesTheExactFile)
{
    const std::unique_ptr<ImageBuffer> white = filledImage(256, 600, 0x00FFFEFF);
    // Pixels are indexed y * width + x, so this is x 200, y 17. It differs from its surroundings
    // in the green byte alone, FF against FE.
    imagePixels(*white)[17 * 256 + 200] = 0x00FFFFFF;
    imagePixels(*white)[599 * 256 + 0] = 0xFFFFFFFF; // the top byte is not stored
    ASSERT_EQ(saveBitmap(path("WhiteSample.bmp"), *white), 0);
    const Bytes file = readFile(path("WhiteSample.bmp"));
    // 54 header bytes plus 600 rows of 256 * 3 = 768 bytes. 768 is a multiple of four, so these
    // rows have no padding.
    ASSERT_EQ(file.size(), 460854U);
    // Read low byte first: 36 08 07 00 is the file size 460854, 36 the pixel offset 54, 28 the
    // info size 40, then width 256, height 600, one plane and 24 bits. 00 08 07 00 is the 460800
    // bytes of rows, and 12 0B is 2834 pixels per metre, given for each axis.
    const Bytes header = {0x42, 0x4D, 0x36, 0x08, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x36,
                          0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                          0x58, 0x02, 0x00, 0x00, 0x01, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x08, 0x07, 0x00, 0x12, 0x0B, 0x00, 0x00, 0x12, 0x0B,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 54), header);
    for (int y = 0; y < 600; ++y) {
        for (int x = 0; x < 256; ++x) {
            // The file starts with the bottom row, so row y is found at 599 - y. Pixel (200, 17)
            // is at 54 + 582 * 768 + 600 = 447630.
            const size_t at = 54 + static_cast<size_t>(599 - y) * 768 + 3 * static_cast<size_t>(x);
            const bool white = (x == 200 && y == 17) || (x == 0 && y == 599);
            ASSERT_EQ(Bytes(file.begin() + static_cast<long>(at),
                            file.begin() + static_cast<long>(at) + 3),
                      (white ? Bytes{0xFF, 0xFF, 0xFF} : Bytes{0xFF, 0xFE, 0xFF}))
                << x << "," << y;
        }
    }
}

TEST_F(ImagingBitmap, SavePadsRowsWithZeros)
{
    // Five pixels take 15 bytes, which leaves one padding byte in each 16-byte row.
    const std::unique_ptr<ImageBuffer> narrow = filledImage(5, 2, 0);
    for (uint32_t i = 0; i < 10; ++i) {
        // The channels step by 1, 2 and 3 from different starts, from 0x102030 to 0x19324B, so
        // swapped channels or pixels are noticed. The FF on top must not reach the file.
        imagePixels(*narrow)[i] = 0xFF000000U | (i * 0x010203U + 0x102030U);
    }
    const Bytes file = encodeBitmap(imageOf(*narrow));
    ASSERT_EQ(file.size(), 54U + 2 * 16);
    // Comparing one byte is enough for the sizes here, as 86 and 32 both fit in the low byte of
    // their fields.
    EXPECT_EQ(file[2], 54 + 32);
    EXPECT_EQ(file[18], 5);
    EXPECT_EQ(file[22], 2);
    EXPECT_EQ(file[34], 32);
    // The bottom row (buffer row 1, pixels 5 to 9) comes first.
    for (size_t row = 0; row < 2; ++row) {
        for (size_t x = 0; x < 5; ++x) {
            const uint32_t p = imagePixels(*narrow)[(1 - row) * 5 + x];
            const size_t at = 54 + row * 16 + 3 * x;
            EXPECT_EQ(file[at], static_cast<uint8_t>(p));
            EXPECT_EQ(file[at + 1], static_cast<uint8_t>(p >> 8));
            EXPECT_EQ(file[at + 2], static_cast<uint8_t>(p >> 16));
        }
        EXPECT_EQ(file[54 + row * 16 + 15], 0);
    }
}

TEST_F(ImagingBitmap, SavedFileLoadsBackWithTopBytesCleared)
{
    const std::unique_ptr<ImageBuffer> saved = filledImage(256, 600, 0);
    for (size_t i = 0; i < 153600; ++i) {
        // The multiplier is odd, so modulo 2^32 no two indices give the same pixel, and many get a
        // top byte that is not 0. That makes the clearing of top bytes visible.
        imagePixels(*saved)[i] = static_cast<uint32_t>(i * 2654435761U);
    }
    imagePixels(*saved)[5] = 0xFFFFFF;
    // The upper-case extension must count as a bitmap too. Had it been taken for a raw dump, the
    // loaded pixelSize would be 4 instead of 0 and the top bytes would have survived.
    ASSERT_EQ(saveBitmap(path("WhiteSample.BMP"), *saved), 0);
    ASSERT_EQ(loadBitmap(path("WhiteSample.BMP"), *image), 0);
    const ImageHeader header = readImageHeader(*image);
    EXPECT_EQ(header.width, 256);
    EXPECT_EQ(header.height, 600);
    EXPECT_EQ(header.pixelSize, 0);
    for (size_t i = 0; i < 153600; ++i) {
        ASSERT_EQ(imagePixels(*image)[i], imagePixels(*saved)[i] & 0xFFFFFF) << i;
    }
    EXPECT_EQ(imagePixels(*image)[5], 0xFFFFFFU);
    // A loaded buffer (pixelSize 0) saves the same file again.
    ASSERT_EQ(saveBitmap(path("again.bmp"), *image), 0);
    // The buffers differ in their top bytes, but these are not stored, so both files are the same
    // byte for byte.
    EXPECT_EQ(readFile(path("again.bmp")), readFile(path("WhiteSample.BMP")));
}

TEST_F(ImagingBitmap, OtherExtensionsSaveAndLoadRawDumps)
{
    const std::unique_ptr<ImageBuffer> small = filledImage(3, 2, 0xFFABCDEF);
    imagePixels(*small)[4] = 0x01020304;
    // The last two names come close to .bmp by one letter more and one letter less; the extension
    // has to match as a whole.
    for (const std::string name : {"picture.dat", "no-extension", "picture.bmpx", "picture.bm"}) {
        ASSERT_EQ(saveBitmap(path(name), *small), 0) << name;
        const Bytes file = readFile(path(name));
        // The marker 0xFE is followed by a 32-bit length, low byte first. A 3 x 2 picture takes a
        // 4-byte header and 6 * 4 bytes of pixels, 28 in all.
        Bytes expected = {0xFE, 28, 0, 0, 0};
        const Bytes block = bufferBytes(*small);
        append(expected, block);
        EXPECT_EQ(file, expected) << name;
    }
    ASSERT_EQ(loadBitmap(path("picture.dat"), *image), 0);
    EXPECT_EQ(readImageHeader(*image).width, 3);
    EXPECT_EQ(readImageHeader(*image).pixelSize, 4);
    EXPECT_EQ(readImageHeader(*image).height, 2);
    // A dump keeps the top byte of a pixel, unlike a 24-bit bitmap.
    EXPECT_EQ(imagePixels(*image)[4], 0x01020304U);
    EXPECT_EQ(imagePixels(*image)[5], 0xFFABCDEFU);
    // The dump covers six pixels of the larger buffer; the one after them must still hold its
    // earlier value.
    EXPECT_EQ(imagePixels(*image)[6], earlier);
}

TEST_F(ImagingBitmap, LoadsBothDumpFormatsWithinTheBuffer)
{
    // 0xFD: four ignored bytes, a 16-bit length, the bytes.
    Bytes old = {0xFD, 9, 9, 9, 9, 8, 0, 0x0C, 0x00, 0x01, 0x00, 0x11, 0x22, 0x33, 0x44};
    ASSERT_EQ(loadBitmapBytes(old, *image), 0);
    // The packed header starts with 0x0C, which is width 1 * 8 + pixelSize 4. The 0x14 and 0x1C in
    // the cases below are widths 2 and 3 in the same way.
    EXPECT_EQ(readImageHeader(*image).width, 1);
    EXPECT_EQ(readImageHeader(*image).pixelSize, 4);
    EXPECT_EQ(readImageHeader(*image).height, 1);
    EXPECT_EQ(imagePixels(*image)[0], 0x44332211U);
    EXPECT_EQ(imagePixels(*image)[1], earlier);

    // This buffer's block is 4 + 2 * 4 = 12 bytes. A dump of length 12 would fit, and one of 13 is
    // the smallest that is too long.
    const std::unique_ptr<ImageBuffer> tiny = filledImage(2, 1, 0);
    const struct {
        Bytes file;
        const char* what;
    } refused[] = {
        {{0xFE, 13, 0, 0, 0, 0x14, 0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "longer than the buffer"},
        {{0xFE, 12, 0, 0, 0, 0x14, 0, 1, 0, 1, 2, 3}, "cut short"},
        {{0xFE, 4, 0, 0, 0, 0x1C, 0, 1, 0}, "header claims 3 x 1 pixels"},
        {{0xFE, 4, 0, 0}, "length cut short"},
        {{0xFD, 0, 0, 0, 0, 4}, "old length cut short"},
        {{0xFD, 0, 0, 0, 0, 0xFF, 0xFF, 1}, "old dump longer than the buffer"},
    };
    // A refused dump must leave the buffer as it was, even where its header bytes had already
    // arrived before the data ran out.
    for (const auto& c : refused) {
        const Bytes before = bufferBytes(*tiny);
        EXPECT_EQ(loadBitmapBytes(c.file, *tiny), 3) << c.what;
        EXPECT_EQ(bufferBytes(*tiny), before) << c.what;
    }
}

TEST_F(ImagingBitmap, ReplacesTheOldFileWhole)
{
    const std::string name = path("WhiteSample.bmp");
    // The old file is far shorter than the new one, so the size check below shows that the content
    // was replaced.
    writeFile(name, Bytes(10, 'o'));
    const std::unique_ptr<ImageBuffer> white = filledImage(256, 600, 0x00FFFEFF);
    ASSERT_EQ(saveBitmap(name, *white), 0);
    EXPECT_EQ(readFile(name).size(), 460854U);
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"WhiteSample.bmp"});
}

#ifndef _WIN32
TEST_F(ImagingBitmap, NewFileTakesModeSixFourFourLessTheUmask)
{
    const std::string name = path("WhiteSample.bmp");
    const std::unique_ptr<ImageBuffer> white = filledImage(4, 4, 0);
    for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}}) {
        fs::remove(name); // an existing file would keep its own bits
        // The umask belongs to the whole process. It is put back directly after the save, before
        // an ASSERT can leave the test and let the changed mask affect later ones.
        const mode_t previous = umask(mask);
        const int result = saveBitmap(name, *white);
        umask(previous);
        ASSERT_EQ(result, 0);
        struct stat status {};
        ASSERT_EQ(stat(name.c_str(), &status), 0);
        // Mask 022 gives 0644, 027 gives 0640 and 077 gives 0600.
        EXPECT_EQ(status.st_mode & 0777, 0644U & ~mask) << std::oct << mask;
    }
}

TEST_F(ImagingBitmap, FailedWriteKeepsTheOldFileAndNoTemporary)
{
    const std::string name = path("WhiteSample.bmp");
    const Bytes old(1000, 'o');
    writeFile(name, old);
    const std::unique_ptr<ImageBuffer> white = filledImage(256, 600, 0x00FFFEFF);

    // A file-size limit below the new file's size makes its write fail.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignoring it makes
    // the write return an error instead, and that is the path under test.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // 100000 lies between the old file's 1000 bytes and the new file's 460854. Only the soft limit
    // is lowered; with the hard limit unchanged, the process may raise it again afterwards.
    limited.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const int result = saveBitmap(name, *white);
    // The limit and the signal handler are restored before the checks, so that neither outlives
    // the save, whatever the checks find.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(result, 3);
    // The old content has to survive in full, which rules out writing straight over the file.
    EXPECT_EQ(readFile(name), old);
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"WhiteSample.bmp"});
}
#endif

TEST_F(ImagingBitmap, SaveReportsNamesThatCannotBeCreated)
{
    fs::create_directory(folder / "sub");
    const std::unique_ptr<ImageBuffer> white = filledImage(4, 4, 0);
    // In order: a folder that does not exist, a folder, a folder with a trailing slash, a name
    // with a zero byte inside, and an empty name. The zero byte is built separately because a
    // string literal converted to std::string would end at it.
    const std::string names[] = {path("missing/WhiteSample.bmp"), path("sub"), path("sub/"),
                                 path("White") + std::string(1, '\0') + ".bmp", ""};
    for (const std::string& name : names) {
        EXPECT_EQ(saveBitmap(name, *white), 2) << name;
    }
    // If the name with the zero byte were cut short there, a file called White would appear in
    // this list.
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"sub"});
    EXPECT_TRUE(fs::is_empty(folder / "sub"));

    // A header claiming more pixels than the buffer holds is not written.
    writeImageHeader(*white, 5, 4, 4);
    EXPECT_EQ(saveBitmap(path("big.bmp"), *white), 3);
    EXPECT_EQ(saveBitmap(path("big.dat"), *white), 3);
    EXPECT_FALSE(fs::exists(path("big.bmp")));
}

TEST_F(ImagingBitmap, LoadRefusesWhatIsNoRegularFile)
{
    const Bytes before = bufferBytes(*image);
    fs::create_directory(folder / "sub");
    EXPECT_EQ(loadBitmap(path("missing.bmp"), *image), 2);
    EXPECT_EQ(loadBitmap(path("sub"), *image), 2);
#ifndef _WIN32
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // does here, so a plain open would hang the test.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    EXPECT_EQ(loadBitmap(path("fifo"), *image), 2); // must not wait for a writer
    // Reading this device never reaches an end, so the refusal has to come from the kind of file
    // and not from its content.
    EXPECT_EQ(loadBitmap("/dev/zero", *image), 2);
#else
    EXPECT_EQ(loadBitmap("NUL", *image), 2); // a device: opens at once, is no file
#endif
    EXPECT_EQ(loadBitmap(path("missing.bmp") + std::string(1, '\0'), *image), 2);
    EXPECT_EQ(loadBitmap("", *image), 2);

    // Larger than any bitmap this buffer could take: refused unread. Its
    // last byte is written rather than the file resized: MinGW's resize_file
    // refuses (EFBIG) to grow a file past the free space its volume reports,
    // which a busy disk dips under, where the system would make a sparse file.
    {
        // The inner block closes the stream, so that the file has its full size before it is
        // measured and loaded.
        std::ofstream big(path("big.bmp"), std::ios::binary);
        big << "BM";
        // One byte written at offset maxImageFileBytes makes the file exactly one byte longer than
        // the limit.
        big.seekp(static_cast<std::streamoff>(maxImageFileBytes(imageCapacity(*image))));
        big.put('\0');
    }
    ASSERT_EQ(fs::file_size(path("big.bmp")), maxImageFileBytes(imageCapacity(*image)) + 1);
    EXPECT_EQ(loadBitmap(path("big.bmp"), *image), 3);
    EXPECT_EQ(bufferBytes(*image), before);
}

TEST_F(ImagingBitmap, LoadRefusesUnacceptableHeadersBeforeChangingAnything)
{
    // The accepted starting point: 4 x 2 at 24 bits, with two 12-byte rows, 54 + 24 = 78 bytes in
    // all.
    BitmapFields plain;
    plain.width = 4;
    plain.height = 2;
    plain.rows = rows24(4, 2, pattern);
    // Makes a file from a changed copy of plain. The copy keeps changes from leaking into the next
    // case, so each file departs from plain only by what its own lambda sets.
    const auto with = [&plain](auto change) {
        BitmapFields fields = plain;
        change(fields);
        return makeBitmap(fields);
    };
    const Bytes good = makeBitmap(plain);
    // The three masks lie at offsets 54, 58 and 62 and the rows start at 66. The cases below patch
    // single bytes by these positions.
    const Bytes standardMasks = with([](BitmapFields& s) {
        s.bits = 32;
        s.compression = 3;
        s.masks = {0x00FF0000, 0x0000FF00, 0x000000FF};
        s.rows = Bytes(32, 0);
    });
    struct Case {
        Bytes file;
        // 1 is expected for depths 15 and 16, and 3 for the other refusals in the table.
        int result;
        const char* what;
    };
    const Case cases[] = {
        {{}, 3, "empty"},
        {{'X'}, 3, "first byte"},
        {Bytes(good.begin(), good.begin() + 53), 3, "header cut short"},
        {with([](BitmapFields& s) { s.rows.clear(); }), 3, "no rows at all"},
        {[&] {
             Bytes b = good;
             b[1] = 'A';
             return b;
         }(),
         3, "signature BA"},
        {with([](BitmapFields& s) { s.infoSize = 108; }), 3, "108-byte header"},
        {with([](BitmapFields& s) { s.infoSize = 124; }), 3, "124-byte header"},
        {with([](BitmapFields& s) { s.infoSize = 12; }), 3, "12-byte header"},
        {with([](BitmapFields& s) { s.bits = 16; }), 1, "16 bits"},
        {with([](BitmapFields& s) {
             // Width 0 alone gives 3, so the expected 1 shows that the depth is judged before the
             // width.
             s.bits = 15;
             s.width = 0;
         }),
         1, "15 bits come first"},
        {with([](BitmapFields& s) { s.bits = 2; }), 3, "2 bits"},
        {with([](BitmapFields& s) { s.bits = 0; }), 3, "0 bits"},
        {with([](BitmapFields& s) { s.bits = 64; }), 3, "64 bits"},
        {with([](BitmapFields& s) { s.compression = 1; }), 3, "run-length 8"},
        {with([](BitmapFields& s) { s.compression = 2; }), 3, "run-length 4"},
        {with([](BitmapFields& s) { s.compression = 4; }), 3, "JPEG"},
        {with([](BitmapFields& s) { s.compression = 6; }), 3, "alpha bit fields"},
        {with([](BitmapFields& s) {
             // These are the masks accepted at 32 bits, so the refusal is due to the 24-bit depth.
             s.compression = 3;
             s.masks = {0x00FF0000, 0x0000FF00, 0x000000FF};
         }),
         3, "bit fields at 24 bits"},
        {[&] {
             Bytes b = standardMasks;
             // Changes the lowest byte of the red mask, giving 0x00FF00FE.
             b[54] = 0xFE;
             return b;
         }(),
         3, "red mask"},
        {[&] {
             Bytes b = standardMasks;
             // Changes the third byte of the green mask, giving 0x0001FF00.
             b[60] = 0x01;
             return b;
         }(),
         3, "green mask"},
        {[&] {
             Bytes b = standardMasks;
             // Changes the second byte of the blue mask, giving 0x000001FF.
             b[63] = 0x01;
             return b;
         }(),
         3, "blue mask"},
        {Bytes(standardMasks.begin(), standardMasks.begin() + 60), 3, "masks cut short"},
        {with([](BitmapFields& s) { s.width = 0; }), 3, "width 0"},
        {with([](BitmapFields& s) { s.width = -4; }), 3, "negative width"},
        {with([](BitmapFields& s) { s.width = 8192; }), 3, "width 8192"},
        {with([](BitmapFields& s) { s.height = 0; }), 3, "height 0"},
        {with([](BitmapFields& s) { s.height = INT32_MIN; }), 3, "height -2^31"},
        {with([](BitmapFields& s) {
             // 257 * 600 = 154200 pixels, just over the 153600 that the buffer holds.
             s.width = 257;
             s.height = 600;
         }),
         3, "more pixels than the buffer"},
        {with([](BitmapFields& s) {
             // The negative height counts by its magnitude: 8191 * 65535 = 536797185 pixels.
             s.width = 8191;
             s.height = -65535;
         }),
         3, "far more pixels than the buffer"},
        {with([](BitmapFields& s) { s.pixelOffset = 53; }), 3, "offset inside the header"},
        {[&] {
             Bytes b = standardMasks;
             // Offset 60 is past the 54 header bytes but before byte 66, where the masks end.
             b[10] = 60;
             return b;
         }(),
         3, "offset inside the masks"},
        {with([](BitmapFields& s) { s.pixelOffset = 54 + 24; }), 3, "offset at the end"},
        {with([](BitmapFields& s) { s.pixelOffset = 0xFFFFFFFF; }), 3, "offset past the end"},
    };
    for (const Case& c : cases) {
        expectRefused(c.file, c.result, c.what);
    }
    // The file behind the mask cases loads when left alone, so those refusals come from the
    // patched bytes.
    EXPECT_EQ(loadBitmapBytes(standardMasks, *image), 0);
}

TEST_F(ImagingBitmap, ConvertsEveryAcceptedDepth)
{
    // 8 bits, a 2-entry table: indices past it take the palette's earlier
    // entries, black after the window opened.
    BitmapFields eight;
    eight.width = 4;
    eight.height = 1;
    eight.bits = 8;
    eight.table = {0x112233, 0x445566};
    // Each byte is an index into the table. 2 and 255 lie past its two entries, and the four bytes
    // fill the row without padding.
    eight.rows = {0, 1, 2, 255};
    ASSERT_EQ(loadBitmapBytes(makeBitmap(eight), *image), 0);
    EXPECT_EQ(readImageHeader(*image).pixelSize, 0);
    EXPECT_EQ(std::vector<uint32_t>(imagePixels(*image), imagePixels(*image) + 5),
              (std::vector<uint32_t>{0x112233, 0x445566, 0, 0, earlier}));

    // A later file with a 3-entry table leaves entries 3 and up as they were.
    BitmapFields four;
    four.width = 5;
    four.height = 1;
    four.bits = 4;
    four.table = {0xA00000, 0x00B000, 0x0000C0};
    // The high half of a byte is the left pixel, so 12 03 10 gives the indices 1, 2, 0, 3, 1. The
    // last half byte and the fourth byte are padding.
    four.rows = {0x12, 0x03, 0x10, 0};
    BitmapFields longTable = eight;
    // Loaded first to set palette entries 0 to 4. The 3-entry file then replaces 0 to 2, so its
    // index 3 still gives 0x0F0F0F and entry 4 stays 0x123456.
    longTable.table.assign(5, 0x0F0F0F);
    longTable.table[4] = 0x123456;
    ASSERT_EQ(loadBitmapBytes(makeBitmap(longTable), *image), 0);
    ASSERT_EQ(loadBitmapBytes(makeBitmap(four), *image), 0);
    EXPECT_EQ(std::vector<uint32_t>(imagePixels(*image), imagePixels(*image) + 5),
              (std::vector<uint32_t>{0x00B000, 0x0000C0, 0xA00000, 0x0F0F0F, 0x00B000}));
    EXPECT_EQ(screenPalette()[4], 0x123456U);

    // 1 bit, 3 pixels wide: the top three bits of a 4-byte row; bottom-up.
    BitmapFields one;
    one.width = 3;
    one.height = 2;
    one.bits = 1;
    one.table = {0x000000, 0xFFFFFF};
    // A0 starts with the bits 101 and is the bottom row; 5F starts with 010 and is the top row.
    // The bits after the third are set in places to show that padding is ignored.
    one.rows = {0xA0, 0xFF, 0xFF, 0xFF, 0x5F, 0, 0, 0};
    ASSERT_EQ(loadBitmapBytes(makeBitmap(one), *image), 0);
    EXPECT_EQ(std::vector<uint32_t>(imagePixels(*image), imagePixels(*image) + 6),
              (std::vector<uint32_t>{0, 0xFFFFFF, 0, 0xFFFFFF, 0, 0xFFFFFF}));

    // 32 bits keep the fourth byte; with the standard bit-field masks it is
    // outside every mask and reads as 0.
    BitmapFields full;
    full.width = 2;
    full.height = 1;
    full.bits = 32;
    // Stored as blue, green, red and the fourth byte, so 03 02 01 80 reads as 0x80010203.
    full.rows = {0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x02, 0x01, 0x80};
    ASSERT_EQ(loadBitmapBytes(makeBitmap(full), *image), 0);
    EXPECT_EQ(imagePixels(*image)[0], 0xFFFFFFFFU);
    EXPECT_EQ(imagePixels(*image)[1], 0x80010203U);
    full.compression = 3;
    full.masks = {0x00FF0000, 0x0000FF00, 0x000000FF};
    full.table = {0x010101}; // after the masks: a table entry, not a mask
    ASSERT_EQ(loadBitmapBytes(makeBitmap(full), *image), 0);
    EXPECT_EQ(imagePixels(*image)[0], 0x00FFFFFFU);
    EXPECT_EQ(imagePixels(*image)[1], 0x00010203U);
    EXPECT_EQ(screenPalette()[0], 0x010101U);

    // 24 bits, top-down (negative height), widths that are no multiple of 4.
    for (const int width : {1, 2, 3, 5, 7, 8}) {
        BitmapFields top;
        top.width = width;
        top.height = -3;
        const Bytes bottomUp = rows24(width, 3, pattern);
        const size_t rowBytes = bottomUp.size() / 3;
        // Copies the rows in reverse to get top-down order. The condition decrements r, so the
        // body sees 2, 1 and 0 and the unsigned counter is not used after it wraps.
        for (size_t r = 3; r-- > 0;) {
            top.rows.insert(top.rows.end(), bottomUp.begin() + static_cast<long>(r * rowBytes),
                            bottomUp.begin() + static_cast<long>((r + 1) * rowBytes));
        }
        ASSERT_EQ(loadBitmapBytes(makeBitmap(top), *image), 0);
        // The sign of the height affects only the row order; the buffer's header gets 3.
        EXPECT_EQ(readImageHeader(*image).height, 3);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < width; ++x) {
                EXPECT_EQ(imagePixels(*image)[y * width + x], pattern(x, y))
                    << width << ": " << x << "," << y;
            }
        }
    }
}

TEST_F(ImagingBitmap, ReadsRowsFromThePixelOffsetAndAtMost256Entries)
{
    BitmapFields fields;
    fields.width = 2;
    fields.height = 1;
    fields.bits = 8;
    // An 8-bit index reaches entries 0 to 255, and the other 44 entries have to be passed over.
    // The rows start at 54 + 1200 + 10 = 1264, so a loader that expected them right after 256
    // entries would read table bytes as pixels.
    fields.table.assign(300, 0x777777);
    fields.table[255] = 0x0000FF;
    fields.gapBytes = 10;
    fields.rows = {255, 1, 0, 0};
    ASSERT_EQ(loadBitmapBytes(makeBitmap(fields), *image), 0);
    EXPECT_EQ(imagePixels(*image)[0], 0x0000FFU);
    EXPECT_EQ(imagePixels(*image)[1], 0x777777U);
}

TEST_F(ImagingBitmap, SmallerPictureFillsTheStartOfTheBuffer)
{
    BitmapFields fields;
    fields.width = 100;
    fields.height = 100;
    fields.rows = rows24(100, 100, pattern);
    writeFile(path("small.bmp"), makeBitmap(fields));
    ASSERT_EQ(loadBitmap(path("small.bmp"), *image), 0);
    EXPECT_EQ(readImageHeader(*image).width, 100);
    EXPECT_EQ(readImageHeader(*image).height, 100);
    for (int i = 0; i < 153600; ++i) {
        // The rows are packed at the picture's own width, so pixel (0, 1) is at index 100, not
        // 256. From index 10000 on, the buffer keeps its earlier values.
        ASSERT_EQ(imagePixels(*image)[i], i < 10000 ? pattern(i % 100, i / 100) : earlier) << i;
    }
}

TEST_F(ImagingBitmap, FileCutShortLoadsTheRowsRead)
{
    BitmapFields fields;
    fields.width = 256;
    fields.height = 600;
    fields.rows = rows24(256, 600, pattern);
    Bytes file = makeBitmap(fields);
    // The file ends up 54 + 7680 + 500 = 8234 bytes long, while its header still claims 600 rows.
    file.resize(54 + 10 * 768 + 500); // ten rows and part of the eleventh
    writeFile(path("cut.bmp"), file);
    // The result is 3, as for a refused header, but here the buffer does change: it takes the
    // header and the complete rows.
    EXPECT_EQ(loadBitmap(path("cut.bmp"), *image), 3);
    EXPECT_EQ(readImageHeader(*image).width, 256);
    EXPECT_EQ(readImageHeader(*image).height, 600);
    for (int y = 0; y < 600; ++y) {
        for (int x = 0; x < 256; ++x) {
            // The file starts at the bottom, so its ten complete rows are y 599 down to 590. Row
            // 589, of which 500 bytes were there, is not filled even in part.
            ASSERT_EQ(imagePixels(*image)[y * 256 + x], y >= 590 ? pattern(x, y) : earlier)
                << x << "," << y;
        }
    }
}

TEST_F(ImagingBitmap, LoadFlagsEveryRow)
{
    // Lets window passes already due finish before the surface is filled, so that they cannot show
    // the new colour.
    waitForFakeWindowPasses();
    {
        // The surface changes without its rows being flagged, so the colour reaches the window
        // only if something else flags them. The load below has to do that.
        fillSurfaceUnflagged(0x00ABCDEF);
    }
    BitmapFields fields;
    fields.rows = rows24(1, 1, pattern);
    ASSERT_EQ(loadBitmapBytes(makeBitmap(fields), *image), 0);
    waitForFakeWindowPasses();
    // The colour must appear in all 800 * 600 pixels although the loaded picture is a single
    // pixel.
    EXPECT_EQ(fakeWindowState().shown, std::vector<uint32_t>(800 * 600, 0x00ABCDEF));
}

// A file is loaded a row at a time as it is read; its bytes in memory go
// through the whole decoder. Both leave the same buffer, palette and result
// for every picture of the corpus, the fuzz seeds and bitmaps of every depth
// (cut short too), after a file that left a palette of its own.
TEST_F(ImagingBitmap, LoadingAFileRowByRowIsLoadingItsBytes)
{
    std::vector<fs::path> files;
    const fs::path sources = VELMARROW_SOURCE_DIR;
    for (const fs::path& corpus : {fs::path(VELMARROW_TEST_DATA_DIR) / "bmpsuite",
                                   sources / "tests" / "fuzz" / "corpus" / "bitmap_fuzz",
                                   sources / "tests" / "fuzz" / "corpus" / "image_decode_fuzz"}) {
        for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
    }
    const auto made = [&](const Bytes& bytes) {
        // The name uses the length of the list, which grows with each file made, so no two made
        // files share a name.
        const fs::path name = path("made" + std::to_string(files.size()) + ".bmp");
        writeFile(name, bytes);
        files.push_back(name);
    };
    // The fixed seed gives the same bitmaps on each run, so a failure can be repeated.
    std::mt19937 random(3);
    for (const unsigned bits : {1U, 4U, 8U, 24U, 32U}) {
        for (const int height : {5, -5}) {
            Bytes file = randomBitmap(random, {33, height, bits, bits == 32});
            made(file);
            // The whole file is written first, and then the same bytes without their last seven,
            // which adds a cut-short version of each bitmap.
            file.resize(file.size() - 7);
            made(file);
        }
    }
    BitmapFields earlierTable;
    earlierTable.bits = 4;
    earlierTable.rows = {0, 0, 0, 0};
    // Fills all 16 entries with different colours, from 0x000007 to 0xF0F0F7, so a palette entry
    // that a later file leaves alone can be recognised.
    for (uint32_t i = 0; i < 16; ++i) {
        earlierTable.table.push_back(0x101010 * i + 7);
    }
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        const Bytes bytes = readFile(file);
        std::unique_ptr<ImageBuffer> scratch = filledImage(4, 4, 0);
        std::unique_ptr<ImageBuffer> fromFile = filledImage(256, 600, earlier);
        std::unique_ptr<ImageBuffer> fromBytes = filledImage(256, 600, earlier);
        // The palette is shared and each load may change it. Clearing it and loading the same
        // table before both loads gives them the same start; without that the second would begin
        // with what the first left behind.
        clearScreenPalette();
        ASSERT_EQ(loadBitmapBytes(makeBitmap(earlierTable), *scratch), 0);
        const int fileResult = loadBitmap(file.string(), *fromFile);
        // This copy has to be taken before the palette is cleared for the second load.
        const Palette filePalette = screenPalette();
        clearScreenPalette();
        ASSERT_EQ(loadBitmapBytes(makeBitmap(earlierTable), *scratch), 0);
        EXPECT_EQ(fileResult, loadBitmapBytes(bytes, *fromBytes));
        EXPECT_TRUE(bufferBytes(*fromFile) == bufferBytes(*fromBytes));
        EXPECT_EQ(filePalette, screenPalette());
    }
}

TEST_F(ImagingBitmap, NothingLoadsWithoutAWindow)
{
    BitmapFields fields;
    fields.rows = rows24(1, 1, pattern);
    writeFile(path("one.bmp"), makeBitmap(fields));
    // Closed only after the file is written; the image buffer stays usable without the window.
    closeWindow();
    const Bytes before = bufferBytes(*image);
    EXPECT_EQ(loadBitmap(path("one.bmp"), *image), 1);
    // A missing file gives 2 while a window is open. Getting 1 here shows that the window is
    // checked before the file.
    EXPECT_EQ(loadBitmap(path("missing.bmp"), *image), 1);
    EXPECT_EQ(loadBitmapBytes(makeBitmap(fields), *image), 1);
    EXPECT_EQ(bufferBytes(*image), before);
    // Saving needs no window.
    EXPECT_EQ(saveBitmap(path("saved.bmp"), *image), 0);
}

} // namespace
