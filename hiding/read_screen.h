// The menu's read screen, where choice 2 decodes: a cleared console of
// consoleColumns by consoleRows cells of the built-in 8 x 16 font on black,
// the heading on row 1, the password typed masked from column 1 of
// readPasswordRow in white, then the picture placed over the top-left
// corner. A picture smaller than the image area leaves the asterisks there,
// and their white pixels count as markers.
#pragma once

#include "hiding/layout.h"
#include "imaging/image.h"

#include <cstddef>
#include <cstdint>

// The program's text console, whose cells fill its 800 x 600 window but for
// the 8 pixel rows below the last row.
inline constexpr int consoleColumns = 100;
inline constexpr int consoleRows = 37;
// Where the read flow's password is typed, and in which colour: the
// marker's white.
inline constexpr int readPasswordRow = 2;
inline constexpr uint32_t readEchoColour = markerColour;
// The longest password whose asterisks stay where they were typed: with one
// more the echo ends on the last row, and the line end after it scrolls the
// grid, which moves what is decoded.
inline constexpr size_t longestReadPassword =
    static_cast<size_t>(consoleRows - readPasswordRow) * consoleColumns - 1;

// The image area, messageImageWidth x messageImageHeight, as the read screen
// shows it once a masked line of echoedBytes bytes has been typed and the
// picture placed: the asterisks, row after row, with the picture over them
// when drawn (a buffer of another pixel size is not). For an echo longer
// than longestReadPassword, which scrolls the menu's grid, this is not what
// the menu shows.
Image readScreenArea(size_t echoedBytes, Image picture, bool drawn);
