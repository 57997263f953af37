// Saves and loads bitmaps with the imaging code for the interoperability
// test (interop.py), on the fake window backend, and PNGs with the codec
// over bytes.
//   interop_tool save WIDTH HEIGHT WORDS_FILE OUT_FILE
//     WORDS_FILE: WIDTH * HEIGHT little-endian 32-bit pixels, rows top first
//   interop_tool load IN_FILE OUT_WORDS_FILE
//     OUT_WORDS_FILE: width, pixelSize, height, then width * height pixels,
//     every value a little-endian 32-bit word
//   interop_tool save-png WIDTH HEIGHT WORDS_FILE OUT_FILE
//   interop_tool load-png IN_FILE OUT_WORDS_FILE   (pixelSize 0)
// Exits with the operation's result code (for PNGs 0, or 3 when refused).
#include "console/console.h"
#include "console/pixels.h"
#include "imaging/png_codec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened yields an empty vector and no error of its own, so callers notice
// it by the size check or by the decoder's refusal.
std::vector<char> readAll(const char* fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// If the file could not be opened, the stream is already failed, the write does nothing and the
// answer is false. Callers turn false into exit code 101.
bool writeAll(const char* fileName, const void* bytes, size_t size)
{
    std::ofstream out(fileName, std::ios::binary);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

int save(int width, int height, const char* wordsFile, const char* outFile)
{
    const std::vector<char> words = readAll(wordsFile);
    const std::unique_ptr<ImageBuffer> image = createImage(width, height, 0);
    // The null test has to come first, because imageCapacity takes the image by reference. The
    // size must match exactly, since the copy below trusts it: 256 x 600 needs 153600 * 4 = 614400
    // bytes.
    if (!image || words.size() != imageCapacity(*image) * 4) {
        std::fprintf(stderr, "interop_tool: %zu bytes of pixels for %d x %d\n", words.size(), width,
                     height);
        return 100;
    }
    std::memcpy(imagePixels(*image), words.data(), words.size());
    return saveBitmap(outFile, *image);
}

int load(const char* inFile, const char* outFile)
{
    const std::unique_ptr<ImageBuffer> image = createImage(256, 600, 0);
    const int result = loadBitmap(inFile, *image);
    // The header and pixels are written out whatever the result was. A bitmap cut short returns 3
    // and still leaves its header and the rows that were read, and the words file carries them.
    const ImageHeader header = readImageHeader(*image);
    std::vector<uint32_t> words = {static_cast<uint32_t>(header.width),
                                   static_cast<uint32_t>(header.pixelSize),
                                   static_cast<uint32_t>(header.height)};
    words.insert(words.end(), imagePixels(*image),
                 imagePixels(*image) +
                     static_cast<size_t>(header.width) * static_cast<size_t>(header.height));
    // The load's own result is passed on only when the words were written; otherwise 101 takes its
    // place.
    return writeAll(outFile, words.data(), words.size() * 4) ? result : 101;
}

int savePng(int width, int height, const char* wordsFile, const char* outFile)
{
    const std::vector<char> words = readAll(wordsFile);
    Image image = makeImage(width, height, 0);
    // Testing for an empty picture matters on its own: without it an empty or missing words file
    // would match, as 0 equals 0 * 4.
    if (image.pixels.empty() || words.size() != image.pixels.size() * 4) {
        std::fprintf(stderr, "interop_tool: %zu bytes of pixels for %d x %d\n", words.size(), width,
                     height);
        return 100;
    }
    std::memcpy(image.pixels.data(), words.data(), words.size());
    const std::vector<uint8_t> png = encodePng(image);
    // An empty encoding stops the && before writeAll, so the output file is then not even opened.
    return !png.empty() && writeAll(outFile, png.data(), png.size()) ? 0 : 101;
}

int loadPng(const char* inFile, const char* outFile)
{
    const std::vector<char> file = readAll(inFile);
    DecodeOptions options;
    // The limit of 153600 pixels equals the capacity of the buffer that load uses.
    options.maxPixels = 256 * 600;
    const DecodedImage decoded = decodePng(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(file.data()), file.size()),
        options);
    // Unlike load, a refusal returns before any words file is written.
    if (decoded.result != DecodeResult::Decoded) {
        std::fprintf(stderr, "interop_tool: %s: refused (result %d)\n", inFile,
                     static_cast<int>(decoded.result));
        return 3;
    }
    // The constant 0 stands in the pixelSize place, so the three header words have the same layout
    // as those from load.
    std::vector<uint32_t> words = {static_cast<uint32_t>(decoded.image.width), 0,
                                   static_cast<uint32_t>(decoded.image.height)};
    words.insert(words.end(), decoded.image.pixels.begin(), decoded.image.pixels.end());
    return writeAll(outFile, words.data(), words.size() * 4) ? 0 : 101;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    // The window is opened before the command is looked at, because loadBitmap returns 1 while no
    // window is open.
    if (openWindow(800, 600, 24) != 0) {
        std::fprintf(stderr, "interop_tool: no window: %s\n", windowError().c_str());
        return 102;
    }
    // This value remains when neither the command nor its argument count matches. argc counts the
    // program name, so save with its four arguments has argc 6.
    int result = 103;
    if (command == "save" && argc == 6) {
        result = save(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], argv[5]);
    } else if (command == "load" && argc == 4) {
        result = load(argv[2], argv[3]);
    } else if (command == "save-png" && argc == 6) {
        result = savePng(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], argv[5]);
    } else if (command == "load-png" && argc == 4) {
        result = loadPng(argv[2], argv[3]);
    } else {
        std::fprintf(stderr, "usage: interop_tool save|save-png WIDTH HEIGHT WORDS OUT | "
                             "load|load-png IN OUT\n");
    }
    closeWindow();
    return result;
}
