#include "layout.h"

#include "bytes.h"
#include "imaging.h"

#include <algorithm>

namespace {

// Walks the password once per character or row: 1, 2, ..., n, 1, 2, ...
// With an empty password it stays at 1.
struct KeyCounter {
    long long length = 0;
    long long position = 0;

    long long advance()
    {
        ++position;
        if (position == length + 1) {
            position = 1;
        }
        return position;
    }
};

} // namespace

void encodeMessage(const std::string& message, const std::string& password, CodeTable& codeTable)
{
    fillBox(0, 0, messageImageWidth - 1, messageImageHeight - 1, imageBackgroundColour);
    KeyCounter key{static_cast<long long>(password.size())};
    const long long encoded =
        std::min<long long>(static_cast<long long>(message.size()), messageImageHeight);
    for (long long i = 1; i <= encoded; ++i) {
        const int column = codeAt(message, i) + codeAt(password, key.advance()) - 64;
        codeTable[static_cast<size_t>(i)] = column;
        setPixel(static_cast<float>(column), static_cast<float>(i - 1), markerColour);
    }
}

std::string decodeMessage(const std::string& password)
{
    std::string result;
    KeyCounter key{static_cast<long long>(password.size())};
    bool found = false;
    int recordedColumn = 0;
    for (int y = 0; y < messageImageHeight; ++y) {
        const long long keyPosition = key.advance();
        for (int x = 0; x < messageImageWidth; ++x) {
            if (readPixel(static_cast<float>(x), static_cast<float>(y)) == markerColour) {
                found = true;
                recordedColumn = x;
            }
        }
        int code = recordedColumn - codeAt(password, keyPosition) + 64;
        if (code == '|') {
            code = ',';
        }
        if (found) {
            result += charOf(code);
            found = false;
        }
    }
    return result;
}
