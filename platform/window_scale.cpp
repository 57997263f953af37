/*
 * Turns scale settings and DPI values into whole-number enlargements and places the picture by
 * them. Nothing is kept between calls, so the caller carries results from one function to the
 * next: a parsed override and a desktop scale go into a ScaleRequest, chooseWindowScale reduces
 * them to one step, and scaleNotFittingText compares that step with the override. placePicture
 * works out its own step from the real area, and leavesMargins reads the Placement it gives.
 */
#include "platform/window_scale.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (isBlank(text.front()) || text.front() == '\r')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (isBlank(text.back()) || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// The whole part of a decimal number such as "192" or "144.5"; -1 when the
// text is no such number.
long wholePart(std::string_view text)
{
    long value = 0;
    size_t i = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0; ++i) {
        // Capping at 1,000,000 in the loop keeps a long run of digits from overflowing a 32-bit
        // long, and lets the caller narrow the result to int.
        value = std::min(value * 10 + (text[i] - '0'), 1'000'000L);
    }
    if (i == 0) {
        return -1;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0) {
            ++i;
        }
    }
    return i == text.size() ? value : -1;
}

} // namespace

int parseWindowScale(const char* text)
{
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    int value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (std::isdigit(static_cast<unsigned char>(*c)) == 0) {
            return 0;
        }
        value = value * 10 + (*c - '0');
        // Checked after each digit, so value cannot overflow however long the text is. "17" gives
        // 0, while "016" still gives 16.
        if (value > maxWindowScale) {
            return 0;
        }
    }
    return value;
}

int scaleFromXResources(std::string_view resources)
{
    constexpr std::string_view name = "Xft.dpi";
    int scale = 0;
    // Later lines win, as in the resource database itself.
    while (!resources.empty()) {
        const size_t end = resources.find('\n');
        std::string_view line = trimmed(resources.substr(0, end));
        resources = end == std::string_view::npos ? std::string_view{} : resources.substr(end + 1);
        if (line.substr(0, name.size()) != name) {
            continue;
        }
        line = trimmed(line.substr(name.size()));
        // The colon must follow the name, blanks aside, so a longer name that merely begins with
        // Xft.dpi is passed over.
        if (line.empty() || line.front() != ':') {
            continue;
        }
        const long dpi = wholePart(trimmed(line.substr(1)));
        // An unreadable value leaves the scale of an earlier line in place. "192" gives 2, "144.5"
        // gives 1.
        if (dpi >= 0) {
            scale = static_cast<int>(std::max(1L, dpi / 96));
        }
    }
    return scale;
}

int scaleFromDpi(int dpi)
{
    return std::max(1, dpi / 96);
}

int chooseWindowScale(const ScaleRequest& request)
{
    int scale = request.overrideScale > 0 ? request.overrideScale : request.desktopScale;
    scale = std::clamp(scale, 1, maxWindowScale);
    if (request.pictureWidth <= 0 || request.pictureHeight <= 0) {
        return 1;
    }
    if (request.usableWidth > 0 && request.usableHeight > 0) {
        const int fits = std::min(request.usableWidth / request.pictureWidth,
                                  request.usableHeight / request.pictureHeight);
        // fits is 0 when the picture is larger than the usable area; the last line lifts that back
        // to 1.
        scale = std::min(scale, fits);
    }
    return std::max(scale, 1);
}

std::string scaleNotFittingText(const ScaleRequest& request, int chosenScale)
{
    if (request.overrideScale <= 0 || chosenScale >= request.overrideScale) {
        return {};
    }
    const int asked = request.overrideScale;
    char text[200] = {};
    // Eight ints of at most 11 characters and the fixed words stay under 200.
    std::snprintf(
        text, sizeof text,
        "VELMARROW_SCALE=%d (%d x %d) does not fit the screen (%d x %d); using %d (%d x %d)", asked,
        request.pictureWidth * asked, request.pictureHeight * asked, request.usableWidth,
        request.usableHeight, chosenScale, request.pictureWidth * chosenScale,
        request.pictureHeight * chosenScale);
    return text;
}

Placement placePicture(int areaWidth, int areaHeight, int pictureWidth, int pictureHeight)
{
    Placement p;
    if (pictureWidth <= 0 || pictureHeight <= 0) {
        return p;
    }
    // For a 320 x 200 picture in 1000 x 700, both quotients are 3, leaving corner (20, 50).
    p.scale = std::max(1, std::min(areaWidth / pictureWidth, areaHeight / pictureHeight));
    p.x = std::max(0, (areaWidth - pictureWidth * p.scale) / 2);
    p.y = std::max(0, (areaHeight - pictureHeight * p.scale) / 2);
    return p;
}

bool leavesMargins(const Placement& placement, int areaWidth, int areaHeight, int pictureWidth,
                   int pictureHeight)
{
    // The sizes are compared too because halving drops an odd pixel: 640 in 641 gives x = 0 with
    // one column uncovered.
    return placement.x > 0 || placement.y > 0 || pictureWidth * placement.scale < areaWidth ||
           pictureHeight * placement.scale < areaHeight;
}
