// The PNG format over bytes in memory. The decoder reads every colour type
// and bit depth, interlaced or not, into the same DecodedImage as the
// bitmap's; the encoder writes a picture of at most 256 colours with a
// palette of as few bits as its colours need, others as 8-bit RGB.
#pragma once

#include "imaging/codecs.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// Whether the bytes start as a PNG file does: three of the signature's
// first four bytes are enough, so that a damaged signature is named.
bool sniffPng(std::span<const uint8_t> bytes);

// Every chunk's checksum is checked and the size in the header against
// options.maxPixels before anything is inflated; a damaged or incomplete
// file is refused whole. Pixels are 0x00RRGGBB as stored: 16-bit samples
// give their high byte, grey of fewer bits is scaled to 0-255, alpha,
// gamma and colour profiles are left out. A palette index past the file's
// palette is black. The palette is left as given.
DecodedImage decodePng(std::span<const uint8_t> bytes, const DecodeOptions& options);

// The rows of a PNG that is not interlaced, converted as decodePng converts
// them, handed to take top first without the picture held whole (each row
// lasts until the next), once the chunks are checked as decodePng checks
// them and wanted has taken the picture's size. Decoded when every row was
// taken; else decodePng's refusal, perhaps after some rows; NotDecodable for
// an interlaced file, whose rows are whole only at its end, or a size that
// wanted refused.
DecodeResult decodePngRows(std::span<const uint8_t> bytes, size_t maxPixels,
                           const std::function<bool(size_t width, size_t height)>& wanted,
                           const std::function<void(size_t y, const uint32_t* row)>& take);

// The picture's colours, top bytes dropped as the bitmap drops them; empty
// for an empty picture or when there is no memory.
std::vector<uint8_t> encodePng(const Image& image);
// The same bytes for a picture given a row at a time, without it held whole.
std::vector<uint8_t> encodePngRows(const ImageRows& rows);
// 8-bit RGBA with each pixel's top byte as its alpha (0 transparent, 255
// opaque), for pictures such as icons.
std::vector<uint8_t> encodePngWithAlpha(const Image& image);
