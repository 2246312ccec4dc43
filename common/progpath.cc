// The program's own path: word 0 when it names a folder, else what a PATH
// search finds, else the running executable's.
#include "progpath.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

static void copy_text(const char *text, char *path, std::size_t size)
{
    if (size == 0)
        return;
    std::size_t n = std::strlen(text);
    // With size 8, a text of 10 characters keeps its first 7, leaving room for the NUL.
    if (n > size - 1)
        n = size - 1;
    std::memcpy(path, text, n);
    path[n] = '\0';
}

static bool is_executable_file(const std::string &candidate)
{
    struct stat st;
    // A directory can pass the X_OK check as well, so only regular files count.
    return ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(candidate.c_str(), X_OK) == 0;
}

// The first executable of that name along PATH, as a shell finds it; an
// empty element of PATH is the working directory.
static bool search_path(const char *name, std::string &found)
{
    const char *path = std::getenv("PATH");
    if (!path || !*name)
        return false;
    const char *p = path;
    for (;;) {
        const char *end = std::strchr(p, ':');
        std::string dir(p, end ? static_cast<std::size_t>(end - p) : std::strlen(p));
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (is_executable_file(candidate)) {
            found = candidate;
            return true;
        }
        if (!end)
            return false;
        p = end + 1;
    }
}

void program_path(const char *word0, char *path, std::size_t size)
{
    if (std::strchr(word0, '/')) {
        copy_text(word0, path, size);
        return;
    }
    std::string found;
    if (search_path(word0, found)) {
        copy_text(found.c_str(), path, size);
        return;
    }
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        // readlink writes no NUL; the byte held back in its size leaves room for this one.
        self[n] = '\0';
        copy_text(self, path, size);
        return;
    }
    copy_text(word0, path, size);
}
