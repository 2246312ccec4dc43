// For the tests of blocking calls: what a thread is doing, and a handler
// that counts the signals it interrupts with.
#pragma once

#include <atomic>
#include <fstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/types.h>

inline std::atomic<int> interruptions{0};

inline void count_interruption(int)
{
    interruptions++;
}

// The state letter of a thread of this process ('S' while it sleeps in a
// blocking call), or 0 once it has gone.
inline char thread_state(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return 0;
    // The name in parentheses may hold blanks; the state follows it.
    std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
}

// The bytes waiting in a pipe, or -1.
inline int pipe_holds(int fd)
{
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}
