// What the reliability tests share: temporary folders, the bitmap a message
// makes, and running a piece of the program in a forked child with a
// deadline, so that a crash or a hang fails one case instead of the suite.
#pragma once

#include "console/console_probe.h"
#include "tests/temp_folder.h"
#include "tools/soak_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace reliability {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool underSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool underSanitizer = true;
#else
inline constexpr bool underSanitizer = false;
#endif
#else
inline constexpr bool underSanitizer = false;
#endif

inline constexpr uid_t nobodyId = 65534;
inline constexpr const char* imageName = "WhiteSample.bmp";

// A fresh folder under the system's temporary folder, removed with all it
// holds (permissions restored first, so that nothing is left behind).
inline std::vector<std::string> folderEntries(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Temporary files of interrupted or failed saves of WhiteSample.bmp.
inline size_t saveLeftovers(const fs::path& folder)
{
    const std::vector<std::string> names = folderEntries(folder);
    return static_cast<size_t>(std::count_if(names.begin(), names.end(), [](const std::string& n) {
        return n.starts_with(".WhiteSample.bmp.");
    }));
}

// WhiteSample.bmp as a make run with this message and password writes it,
// worked out from the file format and the image layout alone.
inline std::string hiddenMessageBitmap(std::string_view message, std::string_view password)
{
    static constexpr uint8_t header[54] = {
        0x42, 0x4D, 0x36, 0x08, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x36, 0x00, 0x00, 0x00,
        0x28, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x58, 0x02, 0x00, 0x00, 0x01, 0x00,
        0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x07, 0x00, 0x12, 0x0B, 0x00, 0x00,
        0x12, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::string bytes(reinterpret_cast<const char*>(header), sizeof header);
    bytes.reserve(460854);
    for (int pixel = 0; pixel < 256 * 600; ++pixel) {
        bytes += "\xFF\xFE\xFF";
    }
    for (size_t row = 0; row < std::min<size_t>(message.size(), 600); ++row) {
        const int code = static_cast<uint8_t>(message[row]);
        const int key = static_cast<uint8_t>(password[row % password.size()]);
        const size_t offset = 54 + (599 - row) * 768 + 3 * static_cast<size_t>(code + key - 64);
        bytes.replace(offset, 3, "\xFF\xFF\xFF");
    }
    return bytes;
}

// A short description of what stands under a name, for comparing folders.
inline std::string describe(const std::string& path)
{
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        return "missing";
    }
    if (S_ISLNK(status.st_mode)) {
        std::error_code ignored;
        return "link to " + fs::read_symlink(path, ignored).string();
    }
    if (S_ISDIR(status.st_mode)) {
        return "folder";
    }
    if (S_ISFIFO(status.st_mode)) {
        return "fifo";
    }
    if (!S_ISREG(status.st_mode)) {
        return "special file";
    }
    if (status.st_size > 4096) {
        return "file of " + std::to_string(status.st_size) + " bytes";
    }
    return "text " + testing::PrintToString(fileContents(path));
}

// Byte-for-byte equality that shows only where the two first differ.
inline testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected)
{
    if (actual == expected) {
        return testing::AssertionSuccess();
    }
    const auto [a, e] =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    const auto offset = static_cast<size_t>(a - actual.begin());
    const size_t from = offset < 16 ? 0 : offset - 16;
    return testing::AssertionFailure()
           << actual.size() << " bytes, expected " << expected.size() << "; from byte " << from
           << " they read " << testing::PrintToString(actual.substr(from, 48)) << ", expected "
           << testing::PrintToString(expected.substr(from, 48));
}

struct ChildOutcome {
    bool finished = false; // ended before the deadline
    int exitCode = -1;     // when it exited
    int signal = 0;        // when a signal ended it
    std::map<std::string, std::string> report;
    std::string text() const
    {
        std::ostringstream out;
        out << (finished ? "" : "hung (killed at the deadline), ");
        if (signal != 0) {
            out << "ended by signal " << signal;
        } else {
            out << "exit code " << exitCode;
        }
        for (const auto& [key, value] : report) {
            out << "; " << key << "=" << testing::PrintToString(value);
        }
        return out.str();
    }
};

// What a child tells its parent: lines of key=value.
struct Reporter {
    int fd = -1;
    void put(const std::string& key, const std::string& value) const
    {
        std::string line = key + "=";
        for (const char c : value) {
            // Values may hold any byte; keep each on one line.
            if (c == '\n' || c == '\\') {
                line += c == '\n' ? "\\n" : "\\\\";
            } else {
                line += c;
            }
        }
        line += '\n';
        for (size_t done = 0; done < line.size();) {
            const ssize_t written = ::write(fd, line.data() + done, line.size() - done);
            if (written <= 0) {
                return;
            }
            done += static_cast<size_t>(written);
        }
    }
    void put(const std::string& key, long value) const { put(key, std::to_string(value)); }
};

inline std::map<std::string, std::string> parseReport(const std::string& text)
{
    std::map<std::string, std::string> report;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        std::string value;
        for (size_t i = equals + 1; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                value += line[++i] == 'n' ? '\n' : line[i];
            } else {
                value += line[i];
            }
        }
        report[line.substr(0, equals)] = value;
    }
    return report;
}

// Runs body in a forked child and returns how it ended and what it reported.
// The caller must have no other thread running (no window open): a forked
// child gets only the calling thread. A child still running at the deadline
// is killed.
inline ChildOutcome runInChild(const std::function<int(const Reporter&)>& body,
                               std::chrono::milliseconds deadline = std::chrono::seconds(30))
{
    ChildOutcome outcome;
    int ends[2] = {-1, -1};
    if (pipe(ends) != 0) {
        outcome.report["error"] = "pipe failed";
        return outcome;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        close(ends[0]);
        close(ends[1]);
        outcome.report["error"] = "fork failed";
        return outcome;
    }
    if (pid == 0) {
        close(ends[0]);
        int code = 100;
        try {
            code = body(Reporter{ends[1]});
        } catch (...) {
            code = 101;
        }
        _exit(code); // no exit handlers: they belong to the parent
    }
    close(ends[1]);
    const auto end = std::chrono::steady_clock::now() + deadline;
    std::string text;
    bool open = true;
    while (open && std::chrono::steady_clock::now() < end) {
        pollfd reader{ends[0], POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        const int ready = poll(&reader, 1, static_cast<int>(std::max<long long>(left.count(), 1)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        char chunk[4096] = {};
        const ssize_t got = read(ends[0], chunk, sizeof chunk);
        if (got <= 0) {
            open = false;
        } else {
            text.append(chunk, static_cast<size_t>(got));
        }
    }
    close(ends[0]);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else {
        outcome.finished = true;
    }
    if (WIFEXITED(status)) {
        outcome.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    }
    outcome.report = parseReport(text);
    return outcome;
}

// In a child: gives up root for the nobody user, so that file permissions
// apply. Without root there is nothing to give up: they apply already.
inline bool becomeNobody()
{
    if (geteuid() != 0) {
        return true;
    }
    return setgroups(0, nullptr) == 0 && setgid(nobodyId) == 0 && setuid(nobodyId) == 0 &&
           geteuid() == nobodyId;
}

// Whether a child can give up root here (no user namespace in the way).
inline bool canBecomeNobody()
{
    const ChildOutcome probe = runInChild([](const Reporter&) { return becomeNobody() ? 0 : 1; },
                                          std::chrono::seconds(10));
    return probe.finished && probe.exitCode == 0;
}

} // namespace reliability
