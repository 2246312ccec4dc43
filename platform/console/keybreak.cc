#include "keybreak.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <poll.h>

namespace {

volatile sig_atomic_t break_marked = 0;
bool held = false;
sigset_t waiting_mask; // the mask inside a wait: the break let through

void mark_break(int)
{
    break_marked = 1;
}

sigset_t break_set()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    return set;
}

} // namespace

void hold_keyboard_break()
{
    if (held)
        return;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = mark_break;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigset_t block = break_set();
    sigprocmask(SIG_BLOCK, &block, &waiting_mask);
    sigdelset(&waiting_mask, SIGINT);
    held = true;
}

void release_keyboard_break()
{
    sigset_t block = break_set();
    sigprocmask(SIG_UNBLOCK, &block, nullptr);
}

bool keyboard_break_pending()
{
    if (break_marked)
        return true;
    if (!held)
        return false;
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGINT);
}

bool take_keyboard_break()
{
    bool taken = break_marked != 0;
    break_marked = 0;
    if (held) {
        sigset_t set = break_set();
        struct timespec now = {0, 0};
        while (sigtimedwait(&set, nullptr, &now) == SIGINT)
            taken = true;
    }
    return taken;
}

InputWait wait_for_input(int fd, int timeout_ms)
{
    if (keyboard_break_pending())
        return input_break;
    struct pollfd p = {fd, POLLIN, 0};
    struct timespec limit = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    int n = ppoll(&p, 1, timeout_ms < 0 ? nullptr : &limit, held ? &waiting_mask : nullptr);
    if (n < 0)
        return errno == EINTR && break_marked ? input_break : input_ready;
    if (n == 0)
        return input_timed_out;
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN))
        return input_hung_up;
    return input_ready;
}
