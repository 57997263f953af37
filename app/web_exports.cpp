// What the web page asks of the program besides its keys: the picture file as
// a PNG, for the page's "Download as PNG".
#include "hiding/pipeline.h"
#include "imaging/png_codec.h"

#include <emscripten.h>

#include <cstdint>
#include <vector>

namespace {

// The last PNG made for the page, kept until the next one.
std::vector<uint8_t> pngForThePage;

} // namespace

// The picture file the program reads, whatever its format, as a PNG for the
// page, which copies it from velmarrowPngBytes(); its size in bytes, or 0
// when there is no picture that reads.
extern "C" EMSCRIPTEN_KEEPALIVE int velmarrowPictureAsPng()
{
    const PictureFile file = readPictureFile(hiddenPictureName);
    pngForThePage.clear();
    if (file.trouble == FileTrouble::None && file.decoded == DecodeResult::Decoded) {
        pngForThePage = encodePng(file.picture);
    }
    return static_cast<int>(pngForThePage.size());
}

extern "C" EMSCRIPTEN_KEEPALIVE const uint8_t* velmarrowPngBytes()
{
    return pngForThePage.data();
}
