// The program's pixel operations on the window surface and its bitmap files,
// on image buffers: a thin layer over the picture core in imaging/, which
// does the geometry and the file formats.
//
// Coordinates are absolute window-surface pixels, given as floats and rounded
// half away from zero; rectangles include both corners and may be given by
// any two opposite corners. Colours are 0xAARRGGBB and are stored, copied and
// read back with all 32 bits. Result codes: 0 success, 1 not allowed, 2 a file
// cannot be opened or created, 3 a read or write failed or a file's contents
// are not acceptable.
#pragma once

#include "imaging/codecs.h"
#include "imaging/image.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

// None when no window is open or the size is out of range.
std::unique_ptr<ImageBuffer> createImage(int width, int height, uint32_t fill);
void drawLine(float x1, float y1, float x2, float y2, uint32_t colour);
void fillBox(float x1, float y1, float x2, float y2, uint32_t colour);
void setPixel(float x, float y, uint32_t colour);
// Never clipped: 1, with the destination untouched, when any part of the
// rectangle is off the surface or the destination cannot hold it.
int captureRegion(float x1, float y1, float x2, float y2, ImageBuffer& destination);
// captureRegion into a picture, which takes the rectangle's size (its memory
// is kept when it already has the room).
int captureImage(float x1, float y1, float x2, float y2, Image& destination);
// 1 when pixelSize is neither 0 nor 4 or the header claims more pixels than
// the block holds; otherwise clipped to the surface.
int placeImage(float x, float y, const ImageBuffer& source);
uint32_t readPixel(float x, float y); // 0xFFFFFFFF off the surface or with no window

// The format is chosen by the name: a name whose extension is not "bmp" (any
// case) is saved as a raw dump of the block. The save replaces the file whole
// or not at all, and needs no window.
int saveBitmap(const std::string& fileName, const ImageBuffer& image);
// Loads into the buffer, which is never reallocated, with the screen palette
// for the indices past a file's colour table; the palette keeps the file's
// table for later loads. A bitmap cut short inside its rows loads the rows
// that were there (3); any other refusal changes nothing.
int loadBitmap(const std::string& fileName, ImageBuffer& image);
// loadBitmap on a file already read into memory.
int loadBitmapBytes(std::span<const uint8_t> bytes, ImageBuffer& image);
// What saveBitmap writes for fileName, or 3 when the buffer's header claims
// more pixels than its block holds.
int encodeImageFile(const std::string& fileName, const ImageBuffer& image,
                    std::vector<uint8_t>& bytes);
