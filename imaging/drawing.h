// The geometry of the pixel operations, on any grid of pixels: rounding,
// clipping, and the runs they write or copy. Each operation is split into a
// plan (what lies on the grid, nothing written) and its application, so that
// a caller guarding a shared grid holds its lock only for the second.
//
// Coordinates are rounded half away from zero; rectangles include both
// corners and may be given by any two opposite corners.
#pragma once

#include "imaging/image.h"

#include <cstddef>
#include <cstdint>
#include <optional>

// A grid of pixels owned elsewhere: width x height, rows top first.
struct PixelGrid {
    uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
};
PixelGrid gridOf(Image& image);

// Half away from zero; saturated so that huge or NaN values stay defined.
int roundCoordinate(float value);
// The index of the pixel (x, y) rounds to, or false when that is off a grid
// of width x height.
bool gridIndex(int width, int height, float x, float y, size_t& index);

// Rows first..last, both included.
struct RowSpan {
    int first = 0;
    int last = 0;
};

// A rectangle of whole pixels, corners included, ordered.
struct PixelBox {
    long long left = 0;
    long long top = 0;
    long long right = 0;
    long long bottom = 0;
};
PixelBox orderedBox(float x1, float y1, float x2, float y2);
// The part of box on a width x height grid, or none when it misses it.
std::optional<PixelBox> clippedBox(const PixelBox& box, int width, int height);
// Whether box lies wholly on a width x height grid.
bool boxOnGrid(const PixelBox& box, int width, int height);
// Writes colour into every pixel of box, which lies on the grid; one run a row.
RowSpan fillPixels(PixelGrid grid, const PixelBox& box, uint32_t colour);
// Copies box, which lies on the grid, into out row by row.
void copyPixels(const PixelGrid& grid, const PixelBox& box, uint32_t* out);

// A line between two pixels, both end points included.
struct PixelPoint {
    long long x = 0;
    long long y = 0;
};
struct LineSegment {
    PixelPoint from;
    PixelPoint to;
};
// Rounds both ends and clips the line to the grid (Cohen-Sutherland): none
// when nothing of it is on the grid.
std::optional<LineSegment> clippedLine(float x1, float y1, float x2, float y2, int width,
                                       int height);
// Draws a clipped line: straight runs, otherwise Bresenham along the longer
// axis (x when the spans are equal).
RowSpan drawSegment(PixelGrid grid, const LineSegment& line, uint32_t colour);

// A source picture's part that lands on a grid, its top-left at (x, y).
struct Placement {
    long long sourceRow = 0; // first source row and column copied
    long long sourceColumn = 0;
    long long top = 0; // where they land
    long long left = 0;
    long long rows = 0;
    long long columns = 0;
};
// None when the picture misses the grid or has no pixels.
std::optional<Placement> placementOf(long long x, long long y, long long sourceWidth,
                                     long long sourceHeight, int width, int height);
// Copies the placed part of source (rows of sourceWidth pixels) onto the grid.
RowSpan copyPlacement(PixelGrid grid, const uint32_t* source, long long sourceWidth,
                      const Placement& placement);
// source placed on target with its top-left at (x, y), clipped: a plain copy.
void placeOnto(Image& target, const Image& source, long long x, long long y);
