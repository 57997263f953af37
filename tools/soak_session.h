// Drives the program's make and read flows in-process, on whichever backend is
// linked, for the soak driver and the reliability tests. Keys go straight
// into the key queue, as the window thread would put them there, so every
// flow finds its whole answer waiting and runs without pauses.
#pragma once

#include "app/program.h"
#include "console/console.h"
#include "console/console_probe.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>

inline constexpr size_t keyQueueRoom = 15; // the queue keeps at most 15 codes
inline constexpr char typedEnter = 13;
// The key that takes away a red line about a file a flow could not use.
inline constexpr char redLineKey = 'k';

// Queues typed characters; more than the queue holds would lose the first.
inline bool queueKeys(std::string_view keys)
{
    if (keys.size() > keyQueueRoom) {
        return false;
    }
    typeKeys(std::string(keys));
    return true;
}

inline void drainKeys()
{
    while (keyWaiting()) {
        pollKey();
    }
}

// saveRefused: the picture cannot be written, and its red line waits for a key.
inline bool makeTyped(ProgramState& state, std::string_view message, std::string_view password,
                      bool saveRefused = false)
{
    std::string keys(message);
    keys += typedEnter;
    keys += password;
    keys += typedEnter;
    if (saveRefused) {
        keys += redLineKey;
    }
    if (!queueKeys(keys)) {
        return false;
    }
    makeHiddenMessage(state);
    return true;
}

// How menu choice 3 ends: the picture saved, its save refused, or nothing
// asked because ToHide.txt cannot be read; each refusal's red line waits for
// a key.
enum class ConvertEnd : uint8_t { Saved, SaveRefused, FileUnread };

// Menu choice 3: the message is the first field of ToHide.txt.
inline bool makeFromFile(ProgramState& state, std::string_view password,
                         ConvertEnd end = ConvertEnd::Saved)
{
    std::string keys;
    if (end != ConvertEnd::FileUnread) {
        keys = password;
        keys += typedEnter;
    }
    if (end != ConvertEnd::Saved) {
        keys += redLineKey;
    }
    if (!queueKeys(keys)) {
        return false;
    }
    state.convertPending = 1;
    makeHiddenMessage(state);
    return true;
}

// The read flow, answering the append question with answer ('y' or 'n');
// appendRefused: Messages.txt cannot be written, and a yes's red line waits
// for a key.
inline bool readAndAnswer(ProgramState& state, std::string_view password, char answer,
                          bool appendRefused = false)
{
    std::string keys(password);
    keys += typedEnter;
    keys += answer;
    if (appendRefused && (answer == 'y' || answer == 'Y')) {
        keys += redLineKey;
    }
    if (!queueKeys(keys)) {
        return false;
    }
    readHiddenMessage(state);
    return true;
}

// What reading gives back for a message made: its first 600 characters, with
// the vertical bar that stood for a comma turned back into one.
inline std::string readBackOf(std::string_view message)
{
    std::string shown(message.substr(0, 600));
    for (char& c : shown) {
        if (c == '|') {
            c = ',';
        }
    }
    return shown;
}

// A message for ToHide.txt: longer than the 600 characters encoded, made of
// every allowed code but the space (which the field reader trims), the comma
// and the double quote (which end or quote a field).
inline std::string longMessage(uint32_t seed)
{
    std::string message;
    uint32_t state = seed * 2654435761U + 1;
    while (message.size() < 650) {
        state = state * 1664525U + 1013904223U;
        const int code = 33 + static_cast<int>((state >> 16) % (159 - 33 + 1));
        if (code != ',' && code != '"') {
            message += static_cast<char>(code);
        }
    }
    return message;
}

inline std::string fileContents(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool writeContents(const std::string& name, std::string_view bytes)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The bytes of a file from offset on, "" when it is shorter.
inline std::string fileTail(const std::string& name, size_t offset)
{
    std::ifstream in(name, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in) {
        return {};
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One long-session cycle in the working directory: a typed message made and
// read back, then a message from ToHide.txt made and read back, each read
// appending its line to Messages.txt. messagesBytes is the size Messages.txt
// must have before the cycle and has after it. Empty, or what went wrong.
inline std::string runSoakCycle(ProgramState& state, uint32_t cycle, size_t& messagesBytes)
{
    // Appended, not "m" + ...: GCC 12 warns (-Wrestrict, wrongly) about a
    // short literal put in front of a temporary string.
    std::string typed = "m";
    typed += std::to_string(cycle % 100000);
    const std::string password = cycle % 2 == 0 ? "pw" : "K~";
    const std::string fromFile = longMessage(cycle);
    if (!writeContents("ToHide.txt", fromFile + "\r\nsecond line\r\n")) {
        return "ToHide.txt could not be written";
    }
    if (!makeTyped(state, typed, password) || !readAndAnswer(state, password, 'y') ||
        !makeFromFile(state, password) || !readAndAnswer(state, password, 'Y')) {
        return "too many keys for the queue";
    }
    if (keyWaiting()) {
        return "a flow left keys unread";
    }
    const std::string expected = typed + "\r\n" + readBackOf(fromFile) + "\r\n";
    const std::string appended = fileTail("Messages.txt", messagesBytes);
    if (appended != expected) {
        return "cycle " + std::to_string(cycle) + ": Messages.txt gained " +
               std::to_string(appended.size()) + " bytes, not the expected " +
               std::to_string(expected.size());
    }
    messagesBytes += expected.size();
    return {};
}

// A line of /proc/self/status in kB ("VmHWM", "VmRSS"), 0 where there is none.
inline long statusKilobytes(const char* field)
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return 0;
    }
    char line[256] = {};
    long value = 0;
    const std::string prefix = std::string(field) + ":";
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::string_view(line).starts_with(prefix)) {
            value = std::strtol(line + prefix.size(), nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return value;
}
