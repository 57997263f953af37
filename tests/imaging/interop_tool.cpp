// Saves and loads bitmaps with the imaging code for the interoperability
// test (interop.py), on the fake window backend.
//   interop_tool save WIDTH HEIGHT WORDS_FILE OUT_FILE
//     WORDS_FILE: WIDTH * HEIGHT little-endian 32-bit pixels, rows top first
//   interop_tool load IN_FILE OUT_WORDS_FILE
//     OUT_WORDS_FILE: width, pixelSize, height, then width * height pixels,
//     every value a little-endian 32-bit word
// Exits with the operation's result code.
#include "console/console.h"
#include "console/pixels.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int save(int width, int height, const char* wordsFile, const char* outFile)
{
    std::ifstream in(wordsFile, std::ios::binary);
    const std::vector<char> words{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    const std::unique_ptr<ImageBuffer> image = createImage(width, height, 0);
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
    const ImageHeader header = readImageHeader(*image);
    std::vector<uint32_t> words = {static_cast<uint32_t>(header.width),
                                   static_cast<uint32_t>(header.pixelSize),
                                   static_cast<uint32_t>(header.height)};
    words.insert(words.end(), imagePixels(*image),
                 imagePixels(*image) +
                     static_cast<size_t>(header.width) * static_cast<size_t>(header.height));
    std::ofstream out(outFile, std::ios::binary);
    out.write(reinterpret_cast<const char*>(words.data()),
              static_cast<std::streamsize>(words.size() * 4));
    return out ? result : 101;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (openWindow(800, 600, 24) != 0) {
        std::fprintf(stderr, "interop_tool: no window: %s\n", windowError().c_str());
        return 102;
    }
    int result = 103;
    if (command == "save" && argc == 6) {
        result = save(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], argv[5]);
    } else if (command == "load" && argc == 4) {
        result = load(argv[2], argv[3]);
    } else {
        std::fprintf(stderr, "usage: interop_tool save WIDTH HEIGHT WORDS OUT | load IN OUT\n");
    }
    closeWindow();
    return result;
}
