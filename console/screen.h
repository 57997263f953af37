// The screen record shared by the console and the pixel operations: the
// window surface, its changed-row flags and the screen lock that guards both.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

// Memory that the system hands out as zero pages: value-initialised elements
// are left as they come, so a surface takes room only where it is drawn on.
// Only for vectors made at their size and never resized.
template <typename T> struct ZeroPageAllocator {
    using value_type = T;
    ZeroPageAllocator() = default;
    template <typename U> ZeroPageAllocator(const ZeroPageAllocator<U>&) noexcept {}
    T* allocate(size_t count)
    {
        if (void* memory = std::calloc(count, sizeof(T))) {
            return static_cast<T*>(memory);
        }
        throw std::bad_alloc();
    }
    void deallocate(T* memory, size_t) noexcept { std::free(memory); }
    template <typename U> void construct(U*) noexcept {}
    template <typename U, typename... Args> void construct(U* where, Args&&... args)
    {
        ::new (static_cast<void*>(where)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const ZeroPageAllocator&, const ZeroPageAllocator&) { return true; }
};

using SurfacePixels = std::vector<uint32_t, ZeroPageAllocator<uint32_t>>;
using TextCells = std::vector<uint8_t, ZeroPageAllocator<uint8_t>>;
using TextColours = std::vector<uint32_t, ZeroPageAllocator<uint32_t>>;

struct TextConsole {
    int columns = 0;
    int rows = 0;
    int cellWidth = 8;
    int cellHeight = 8;
    int cursorColumn = 0; // 0-based
    int cursorRow = 0;    // 0-based
    bool deferredScroll = false;
    // What each cell shows, for screen readers: the code it was last printed
    // with (0, a blank glyph, after a clear) and that character's colour, row
    // by row; none for the provisional grid, which nothing prints in.
    // Pictures drawn over cells leave them as printed. Zero pages until
    // printed on, and rows without text are not cleared again, so that a
    // screen of a few lines takes a page or two. Guarded by the lock.
    TextCells cells;
    TextColours cellColours;
    std::vector<uint8_t> rowHasText; // per row: something was printed since its last clear
    // Where the line editor waits for a key (0-based), -1 while it does not.
    int caretRow = -1;
    int caretColumn = -1;
    uint32_t background = 0; // the colour of the last clear
    // Counts the changes of the cells and of the caret, so that the window
    // thread hands the text over only after a change.
    uint64_t textVersion = 0;
};

// Sizes the cells to the grid, all blank; the caller holds the lock or no
// window thread runs.
void resetTextCells(TextConsole& text);
// Blanks whole text rows first..end - 1; the caller holds the lock.
void blankTextRows(TextConsole& text, int firstRow, int endRow);

struct Screen {
    std::mutex lock; // guards pixels, changedRows, palette and the key queue
    bool open = false;
    int width = 0;
    int height = 0;
    SurfacePixels pixels;             // width * height, 0xAARRGGBB, rows top to bottom
    std::vector<uint8_t> changedRows; // one per pixel row; non-zero: copy it again
    // Per pixel row: non-zero when every pixel of it is known to be the
    // colour in filledColours, as a fill left it and nothing drew on it since.
    std::vector<uint8_t> filledRows;
    std::vector<uint32_t> filledColours;
    // Per pixel row, for the window thread's copy: non-zero when the row is
    // known to be black, as presentRows takes it.
    std::vector<uint8_t> blackRows;
    std::array<uint32_t, 256> palette{}; // colour table kept between bitmap loads
    uint32_t foreground = 0xFFFFFFFF;
    uint32_t background = 0;
    std::string title;         // Windows-1252 bytes
    bool titleChanged = false; // the window thread passes the title on
    bool fullScreen = false;
    TextConsole text;
    std::atomic<bool> stopRequested{false};
    // The window thread's next pass now: it is to stop, or the program waits
    // for a key with rows not yet shown.
    std::atomic<bool> wakeRequested{false};
    // Guarded by lock. Idle: the window thread sleeps until something changes,
    // and the first change wakes it. Otherwise changes wait to be shown, the
    // oldest of them made at firstChangeAt.
    bool windowThreadIdle = false;
    std::chrono::steady_clock::time_point firstChangeAt{};
    // The window thread's own: whether a screen reader listened at its last
    // pass, and the text version it handed over last.
    bool textListening = false;
    uint64_t publishedTextVersion = 0;
};

Screen& screen();

// Asks the window thread for its next pass now rather than after its sleep.
// The caller does not hold the screen lock.
void wakeWindowThread(Screen& s);
// Whether some row changed since the window thread last copied; the caller
// holds the lock.
bool rowsWaitingToBeShown(const Screen& s);

// Queues a key code count times, dropping the oldest when the 16 slots are
// full; the caller holds the lock.
void postKey(int32_t code, int count);

// Marks pixel rows first..last changed, and has the window thread show them
// within its refresh interval; the caller holds the lock.
void markRowsChanged(Screen& s, int firstRow, int lastRow);
// Has the window thread show what changed within its refresh interval: called
// by whatever changes the screen without marking rows; the caller holds the lock.
void noteScreenChanged(Screen& s);

// Fills whole pixel rows firstRow..endRow - 1 with colour and marks them
// changed; rows known to be that colour already are not written again. The
// rows are known as filled until something marks them changed. The caller
// holds the lock.
void fillSurfaceRows(Screen& s, int firstRow, int endRow, uint32_t colour);
// For code that writes the surface without marking rows changed (tests):
// forgets what the fills left. The caller holds the lock.
void forgetFilledRows(Screen& s);
