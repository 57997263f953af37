// A fresh, uniquely named folder under the system's temporary folder, removed
// with everything in it (even entries a test made unreadable) when it goes.
#pragma once

#include <filesystem>
#include <string>

#ifdef _WIN32
#include <cstdlib>
#include <io.h>
#else
#include <cstdlib>
#include <unistd.h>
#endif

// Creates a folder in the constructor and deletes its whole tree in the destructor, so a test's
// files last as long as the object. An empty path means that creation failed: tests check it
// before use, and the destructor then does nothing. Copying is ruled out because two owners would
// remove the same folder.
struct TempFolder {
    std::filesystem::path path;

    explicit TempFolder(const char* label = "velmarrow-test")
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(label) + "-XXXXXX")).string();
#ifdef _WIN32
        // The size includes the terminating zero. _mktemp_s only fills in a name, so the folder
        // has to be created separately, unlike with mkdtemp below.
        if (_mktemp_s(pattern.data(), pattern.size() + 1) == 0 &&
            std::filesystem::create_directory(pattern)) {
            path = pattern;
        }
#else
        if (mkdtemp(pattern.data()) != nullptr) {
            path = pattern;
        }
#endif
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder()
    {
        namespace fs = std::filesystem;
        if (path.empty()) {
            return;
        }
        std::error_code ignored;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (auto it = fs::recursive_directory_iterator(path, ignored);
             it != fs::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
                // Done before the next increment enters this folder, which must be readable to be
                // listed. Links are skipped because the change would reach their targets.
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
            }
        }
        fs::remove_all(path, ignored);
    }

    std::string operator/(const std::string& name) const
    {
        return (path / name).string();
    }
};
