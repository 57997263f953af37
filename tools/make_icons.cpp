// Writes the program's icon as PNG files for the desktop's hicolor icon theme,
// from the same pixels the window uses, at whole multiples of its 32 x 32 size.
//
//   make_icons DIRECTORY SIZE...  writes DIRECTORY/NxN/apps/velmarrow.png for each
//                                 size N, a multiple of 32
//   make_icons --ico FILE SIZE... writes a Windows icon file with one 32-bit image
//                                 of each size (packaging/velmarrow.ico)
//   make_icons --argb             prints the 32 x 32 pixels as hex, one row a line
//
// The PNGs are written with the program's own PNG encoder.
#include "imaging/png_codec.h"
#include "platform/platform.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Larger icons than this are of no use and only make huge uncompressed files.
constexpr int largestIconSizePx = 1024;

using Bytes = std::vector<uint8_t>;

// The icon enlarged by a whole factor, each source pixel becoming a factor x
// factor square, as an 8-bit RGBA PNG.
Bytes encodeIconPng(const uint32_t* argb, int factor)
{
    const int sizePx = iconSize * factor;
    Image image = makeImage(sizePx, sizePx, 0);
    for (int y = 0; y < sizePx; ++y) {
        for (int x = 0; x < sizePx; ++x) {
            image.pixels[static_cast<size_t>(y) * static_cast<size_t>(sizePx) +
                         static_cast<size_t>(x)] = argb[(y / factor) * iconSize + x / factor];
        }
    }
    return encodePngWithAlpha(image);
}

void appendLittleEndian(Bytes& out, uint32_t value, int byteCount)
{
    for (int i = 0; i < byteCount; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// A Windows icon file: a directory of images, each a 32-bit BGRA bitmap
// stored bottom-up and followed by its 1-bit mask (set where the icon is
// transparent, for the programs that ignore the alpha channel).
Bytes encodeIconIco(const uint32_t* argb, const std::vector<int>& sizesPx)
{
    Bytes images;
    Bytes directory;
    appendLittleEndian(directory, 0, 2);
    appendLittleEndian(directory, 1, 2); // an icon, not a cursor
    appendLittleEndian(directory, static_cast<uint32_t>(sizesPx.size()), 2);
    const size_t headerBytes = 6 + 16 * sizesPx.size();
    for (const int sizePx : sizesPx) {
        const int factor = sizePx / iconSize;
        const size_t maskRowBytes = static_cast<size_t>((sizePx + 31) / 32 * 4);
        Bytes image;
        appendLittleEndian(image, 40, 4); // BITMAPINFOHEADER
        appendLittleEndian(image, static_cast<uint32_t>(sizePx), 4);
        appendLittleEndian(image, static_cast<uint32_t>(2 * sizePx), 4); // colours and mask
        appendLittleEndian(image, 1, 2);
        appendLittleEndian(image, 32, 2);
        appendLittleEndian(image, 0, 4); // uncompressed
        appendLittleEndian(image, 0, 4 * 5);
        Bytes mask(maskRowBytes * static_cast<size_t>(sizePx), 0);
        for (int row = 0; row < sizePx; ++row) {
            const int y = sizePx - 1 - row;
            for (int x = 0; x < sizePx; ++x) {
                const uint32_t pixel = argb[(y / factor) * iconSize + x / factor];
                appendLittleEndian(image, pixel, 4); // B, G, R, A
                if ((pixel >> 24) == 0) {
                    mask[static_cast<size_t>(row) * maskRowBytes + static_cast<size_t>(x / 8)] |=
                        static_cast<uint8_t>(0x80 >> (x % 8));
                }
            }
        }
        image.insert(image.end(), mask.begin(), mask.end());

        directory.push_back(static_cast<uint8_t>(sizePx >= 256 ? 0 : sizePx)); // 0 means 256
        directory.push_back(static_cast<uint8_t>(sizePx >= 256 ? 0 : sizePx));
        directory.push_back(0); // no palette
        directory.push_back(0);
        appendLittleEndian(directory, 1, 2);  // planes
        appendLittleEndian(directory, 32, 2); // bits a pixel
        appendLittleEndian(directory, static_cast<uint32_t>(image.size()), 4);
        appendLittleEndian(directory, static_cast<uint32_t>(headerBytes + images.size()), 4);
        images.insert(images.end(), image.begin(), image.end());
    }
    directory.insert(directory.end(), images.begin(), images.end());
    return directory;
}

bool writeFile(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

// Writes DIRECTORY/NxN/apps/velmarrow.png, the layout of an icon theme.
bool writeIcon(const std::filesystem::path& directory, int sizePx)
{
    const std::string sizeName = std::to_string(sizePx) + "x" + std::to_string(sizePx);
    const std::filesystem::path appsDirectory = directory / sizeName / "apps";
    std::error_code error;
    std::filesystem::create_directories(appsDirectory, error);
    const std::filesystem::path path = appsDirectory / "velmarrow.png";
    if (error || !writeFile(path, encodeIconPng(programIcon(), sizePx / iconSize))) {
        std::fprintf(stderr, "make_icons: cannot write %s\n", path.string().c_str());
        return false;
    }
    return true;
}

void printArgb()
{
    const uint32_t* pixels = programIcon();
    for (int y = 0; y < iconSize; ++y) {
        for (int x = 0; x < iconSize; ++x) {
            std::printf(x == 0 ? "%08X" : " %08X", static_cast<unsigned>(pixels[y * iconSize + x]));
        }
        std::printf("\n");
    }
}

// The whole text must be a decimal multiple of the icon's size, up to the largest.
int parseSizePx(const std::string& text)
{
    if (text.empty() || text.size() > 4 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    const int sizePx = std::stoi(text);
    const bool usable = sizePx >= iconSize && sizePx <= largestIconSizePx && sizePx % iconSize == 0;
    return usable ? sizePx : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--argb") {
        printArgb();
        return 0;
    }
    const bool ico = argc >= 2 && std::string(argv[1]) == "--ico";
    const int firstSize = ico ? 3 : 2;
    if (argc <= firstSize || (!ico && argv[1][0] == '-')) {
        std::fprintf(stderr,
                     "usage: make_icons DIRECTORY SIZE... | make_icons --ico FILE SIZE... | "
                     "make_icons --argb\n");
        return 2;
    }
    std::vector<int> sizesPx;
    for (int i = firstSize; i < argc; ++i) {
        const int sizePx = parseSizePx(argv[i]);
        // An icon file's directory holds sizes up to 256.
        if (sizePx == 0 || (ico && sizePx > 256)) {
            std::fprintf(stderr, "make_icons: %s is not a multiple of %d from %d to %d\n", argv[i],
                         iconSize, iconSize, ico ? 256 : largestIconSizePx);
            return 2;
        }
        sizesPx.push_back(sizePx);
    }
    if (ico) {
        if (!writeFile(argv[2], encodeIconIco(programIcon(), sizesPx))) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    for (int i = 2; i < argc; ++i) {
        if (!writeIcon(argv[1], parseSizePx(argv[i]))) {
            return 1;
        }
    }
    return 0;
}
