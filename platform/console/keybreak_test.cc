// The keyboard break's signal handling. Each case runs in a child of its
// own, since holding the break changes the process's signal mask for good.
#include "keybreak.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

volatile sig_atomic_t resized = 0;

void on_resize(int)
{
    resized = 1;
}

// A resize handler as a curses library sets one, without SA_RESTART.
void catch_resizes()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_resize;
    sigemptyset(&action.sa_mask);
    sigaction(SIGWINCH, &action, nullptr);
}

// Runs body in a child and gives its failure, or "" when it returned 0. A
// wait that never ends is stopped by the alarm.
std::string in_child(int (*body)())
{
    pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status))
        return WTERMSIG(status) == SIGALRM ? "the wait never ended" : "killed by a signal";
    int step = WEXITSTATUS(status);
    return step == 0 ? "" : "failed at step " + std::to_string(step);
}

// An empty pipe: a wait on it ends only through a signal.
int empty_input()
{
    int ends[2];
    return pipe(ends) == 0 ? ends[0] : -1;
}

TEST(KeyboardBreak, AResizeBeforeTheWaitEndsIt)
{
    EXPECT_EQ(in_child([] {
        catch_resizes();
        hold_keyboard_break();
        int fd = empty_input();
        // The resize comes after the program's last look, before it waits.
        raise(SIGWINCH);
        if (wait_for_input(fd) != input_ready)
            return 1;
        if (!resized)
            return 2;
        // A resize is no break.
        return take_keyboard_break() == no_break ? 0 : 3;
    }), "");
}

TEST(KeyboardBreak, BreaksBeforeTheWaitEndItAsBreaks)
{
    EXPECT_EQ(in_child([] {
        hold_keyboard_break();
        int fd = empty_input();
        raise(SIGINT);
        if (wait_for_input(fd) != input_break)
            return 1;
        if (take_keyboard_break() != break_key)
            return 2;
        raise(SIGTERM);
        raise(SIGINT);
        if (wait_for_input(fd) != input_break)
            return 3;
        if (take_keyboard_break() != break_ending)
            return 4;
        return keyboard_break_pending() == no_break ? 0 : 5;
    }), "");
}

TEST(KeyboardBreak, AResizeIsLetInWithoutAWaitAndBreaksStayHeld)
{
    EXPECT_EQ(in_child([] {
        catch_resizes();
        hold_keyboard_break();
        raise(SIGINT);
        raise(SIGWINCH);
        let_resize_in();
        if (!resized)
            return 1;
        return take_keyboard_break() == break_key ? 0 : 2;
    }), "");
}

TEST(KeyboardBreak, ReleasedSignalsComeAtOnce)
{
    // As a command started from the program receives them.
    EXPECT_EQ(in_child([] {
        catch_resizes();
        hold_keyboard_break();
        release_keyboard_break();
        raise(SIGWINCH);
        if (!resized)
            return 1;
        sigset_t mask;
        sigprocmask(SIG_SETMASK, nullptr, &mask);
        for (int s : {SIGINT, SIGHUP, SIGQUIT, SIGTERM, SIGWINCH})
            if (sigismember(&mask, s))
                return 2;
        return 0;
    }), "");
}

} // namespace
