// The keyboard break: SIGINT, and SIGHUP, SIGQUIT and SIGTERM that end the
// run alike, held, marked by a flag and waited for with the input, so that
// handlers run outside the signal.
#include "keybreak.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <poll.h>

namespace {

const int break_signals[] = {SIGINT, SIGHUP, SIGQUIT, SIGTERM};
// No break, but it must end a wait as the breaks do: a resize that came
// between a program's last look and its wait would otherwise be seen only
// at the next key.
const int wake_signal = SIGWINCH;

volatile sig_atomic_t marked = no_break;
bool held = false;
sigset_t waiting_mask; // the mask inside a wait: the breaks let through

BreakKind kind_of(int signal)
{
    return signal == SIGINT ? break_key : break_ending;
}

void mark_break(int signal)
{
    // The mark is only raised here: a SIGINT after a SIGTERM leaves it at 2, since 1 > 2 is false.
    if (kind_of(signal) > marked)
        marked = kind_of(signal);
}

sigset_t break_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : break_signals)
        sigaddset(&set, s);
    return set;
}

// What is held off outside a wait: the breaks and the resize.
sigset_t held_set()
{
    sigset_t set = break_set();
    sigaddset(&set, wake_signal);
    return set;
}

BreakKind stronger(BreakKind a, BreakKind b)
{
    return a > b ? a : b;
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
    for (int s : break_signals)
        sigaction(s, &action, nullptr);
    sigset_t block = held_set();
    sigprocmask(SIG_BLOCK, &block, &waiting_mask);
    for (int s : break_signals)
        sigdelset(&waiting_mask, s);
    sigdelset(&waiting_mask, wake_signal);
    held = true;
}

void release_keyboard_break()
{
    sigset_t block = held_set();
    sigprocmask(SIG_UNBLOCK, &block, nullptr);
}

void let_resize_in()
{
    if (!held)
        return;
    sigset_t pending;
    sigpending(&pending);
    if (!sigismember(&pending, wake_signal))
        return;
    sigset_t resize;
    sigemptyset(&resize);
    sigaddset(&resize, wake_signal);
    // Unblocking delivers it before the call returns.
    sigprocmask(SIG_UNBLOCK, &resize, nullptr);
    sigprocmask(SIG_BLOCK, &resize, nullptr);
}

BreakKind keyboard_break_pending()
{
    BreakKind kind = static_cast<BreakKind>(marked);
    if (!held)
        return kind;
    sigset_t pending;
    sigpending(&pending);
    for (int s : break_signals)
        if (sigismember(&pending, s))
            kind = stronger(kind, kind_of(s));
    return kind;
}

BreakKind take_keyboard_break()
{
    BreakKind kind = static_cast<BreakKind>(marked);
    marked = no_break;
    if (held) {
        sigset_t set = break_set();
        struct timespec now = {0, 0};
        // With a zero timeout each call takes one pending signal off without running the handler,
        // and fails once none is left.
        for (int s; (s = sigtimedwait(&set, nullptr, &now)) > 0;)
            kind = stronger(kind, kind_of(s));
    }
    return kind;
}

InputWait wait_for_input(int fd)
{
    if (keyboard_break_pending())
        return input_break;
    struct pollfd p = {fd, POLLIN, 0};
    // Mask and wait change in one step, so a break arriving after the check above still ends the
    // wait.
    int n = ppoll(&p, 1, nullptr, held ? &waiting_mask : nullptr);
    if (n < 0)
        return errno == EINTR && marked ? input_break : input_ready;
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN))
        return input_hung_up;
    return input_ready;
}
