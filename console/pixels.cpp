// The pixel operations on the window surface. Each takes the screen lock once,
// after its clipping test, and flags the surface rows it wrote.
#include "console/pixels.h"
#include "console/screen.h"
#include "imaging/drawing.h"

#include <new>
#include <optional>

namespace {

// Reached without a call or a guard: readPixel runs once per pixel of a scan.
Screen& screenRecord = screen();

// Opaque white reads back as this same value, so the result alone does not tell a white pixel from
// a miss.
constexpr uint32_t offSurface = 0xFFFFFFFF;

// A view, not a copy: writes through it land in s.pixels, so use it only under the lock and while
// the surface keeps its memory.
PixelGrid surfaceGrid(Screen& s)
{
    return {s.pixels.data(), s.width, s.height};
}

// noColour selects the current foreground; any other value passes through unchanged, alpha byte
// included.
uint32_t drawingColour(const Screen& s, uint32_t colour)
{
    return colour == noColour ? s.foreground : colour;
}

// The box a capture copies: both corners on the open window's surface.
std::optional<PixelBox> captureBox(const Screen& s, float x1, float y1, float x2, float y2)
{
    const PixelBox box = orderedBox(x1, y1, x2, y2);
    if (!s.open || !boxOnGrid(box, s.width, s.height)) {
        return std::nullopt;
    }
    return box;
}

} // namespace

std::unique_ptr<ImageBuffer> createImage(int width, int height, uint32_t fill)
{
    if (!screen().open || width < 1 || width > maxImageWidth || height < 1 ||
        height > maxImageHeight) {
        return nullptr;
    }
    // A new image has no foreground to fall back on, so noColour becomes noColourFill here, unlike
    // in drawingColour.
    const uint32_t value = fill == noColour ? noColourFill : fill;
    const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
    try {
        auto image = std::make_unique<ImageBuffer>();
        // One element more than the pixels, so 10 by 5 makes 51; the header is written only once
        // the block has its size.
        image->block.assign(pixelCount + 1, value);
        writeImageHeader(*image, width, 4, height);
        return image;
    } catch (const std::bad_alloc&) {
        // Either the buffer or its block can run out of memory; both end as a null result, like a
        // size out of range.
        return nullptr;
    }
}

void fillBox(float x1, float y1, float x2, float y2, uint32_t colour)
{
    Screen& s = screen();
    if (!s.open) {
        return;
    }
    // Empty when no part of the box is on the surface, which ends the call without taking the
    // lock.
    const std::optional<PixelBox> box = clippedBox(orderedBox(x1, y1, x2, y2), s.width, s.height);
    if (!box) {
        return;
    }
    const uint32_t value = drawingColour(s, colour);
    std::lock_guard lock(s.lock);
    const RowSpan rows = fillPixels(surfaceGrid(s), *box, value);
    // Marking does more than get the rows shown: it ends their standing as filled rows. Without it
    // a later fillSurfaceRows in the old colour would skip them and leave this box visible.
    markRowsChanged(s, rows.first, rows.last);
}

void drawLine(float x1, float y1, float x2, float y2, uint32_t colour)
{
    Screen& s = screen();
    if (!s.open) {
        return;
    }
    const std::optional<LineSegment> line = clippedLine(x1, y1, x2, y2, s.width, s.height);
    if (!line) {
        return;
    }
    const uint32_t value = drawingColour(s, colour);
    std::lock_guard lock(s.lock);
    const RowSpan rows = drawSegment(surfaceGrid(s), *line, value);
    markRowsChanged(s, rows.first, rows.last);
}

void setPixel(float x, float y, uint32_t colour)
{
    Screen& s = screen();
    size_t index = 0;
    if (!s.open || !gridIndex(s.width, s.height, x, y, index)) {
        return;
    }
    const uint32_t value = drawingColour(s, colour);
    std::lock_guard lock(s.lock);
    s.pixels[index] = value;
    // The index counts along whole rows, so division gives the row: on a surface 640 wide, index
    // 1285 is row 2, column 5.
    const int row = static_cast<int>(index / static_cast<size_t>(s.width));
    markRowsChanged(s, row, row);
}

int captureRegion(float x1, float y1, float x2, float y2, ImageBuffer& destination)
{
    Screen& s = screen();
    const std::optional<PixelBox> box = captureBox(s, x1, y1, x2, y2);
    if (!box) {
        return 1;
    }
    // Both edges belong to the box, hence the added 1: left 10 and right 19 are 10 pixels.
    const long long width = box->right - box->left + 1;
    const long long height = box->bottom - box->top + 1;
    const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
    // These tests must stay ahead of the header write, since a refused capture leaves the
    // destination as it was.
    if (pixelCount > imageCapacity(destination) || width > maxImageWidth ||
        height > maxImageHeight) {
        return 1;
    }
    writeImageHeader(destination, static_cast<int>(width), 4, static_cast<int>(height));
    std::lock_guard lock(s.lock);
    copyPixels(surfaceGrid(s), *box, imagePixels(destination));
    return 0;
}

int captureImage(float x1, float y1, float x2, float y2, Image& destination)
{
    Screen& s = screen();
    const std::optional<PixelBox> box = captureBox(s, x1, y1, x2, y2);
    if (!box) {
        return 1;
    }
    destination.width = static_cast<int>(box->right - box->left + 1);
    destination.height = static_cast<int>(box->bottom - box->top + 1);
    try {
        destination.pixels.resize(static_cast<size_t>(destination.width) *
                                  static_cast<size_t>(destination.height));
    } catch (const std::bad_alloc&) {
        // Width and height already hold the new size while the pixels do not, so the whole picture
        // is emptied to keep them in agreement; the former picture is lost.
        destination = Image{};
        return 1;
    }
    std::lock_guard lock(s.lock);
    copyPixels(surfaceGrid(s), *box, destination.pixels.data());
    return 0;
}

int placeImage(float x, float y, const ImageBuffer& source)
{
    Screen& s = screen();
    if (!s.open) {
        return 1;
    }
    const long long px = roundCoordinate(x);
    const long long py = roundCoordinate(y);
    const ImageHeader header = readImageHeader(source);
    // The order of the tests decides the result: an unsupported pixel size gives 1 even for an
    // empty picture, while an empty one gives 0 before its block is checked.
    if (!drawablePixelSize(header.pixelSize)) {
        return 1;
    }
    if (header.width == 0 || header.height == 0) {
        return 0;
    }
    if (!headerFits(source)) {
        return 1;
    }
    const std::optional<Placement> placed =
        placementOf(px, py, header.width, header.height, s.width, s.height);
    // A picture wholly off the surface counts as success with nothing drawn.
    if (!placed) {
        return 0;
    }
    std::lock_guard lock(s.lock);
    // The full source width goes along with the placement, because a clipped picture uses only
    // part of each source row.
    const RowSpan rows = copyPlacement(surfaceGrid(s), imagePixels(source), header.width, *placed);
    markRowsChanged(s, rows.first, rows.last);
    return 0;
}

uint32_t readPixel(float x, float y)
{
    Screen& s = screenRecord;
    size_t index = 0;
    if (!s.open || !gridIndex(s.width, s.height, x, y, index)) {
        return offSurface;
    }
    std::lock_guard lock(s.lock);
    return s.pixels[index];
}
