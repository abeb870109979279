// schedview's terminal channel under a pseudo-terminal the test holds.
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

using plat::test::World;

// Starts schedview as the child of a 24 by 80 pseudo-terminal, collects what it draws until the
// terminal closes or 20 seconds pass, then checks its exit status and the column heading of the
// top list.
TEST(SchedviewCurses, TopListHeaderOnTheScreen)
{
    const std::string prog = World::binary("schedview");
    int master = -1;
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 80;
    const pid_t child = forkpty(&master, nullptr, nullptr, &ws);
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        setenv("TERM", "xterm", 1);
        execl(prog.c_str(), prog.c_str(), "-b", "-L", "5", "-O", "curses", (char*)nullptr);
        _exit(127);
    }
    std::string screen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool eof = false;
    while (!eof && std::chrono::steady_clock::now() < end)
    {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        // On Linux a read of the master fails with EIO once the child's side is closed, so an
        // error ends the loop just like end of file.
        if (n <= 0)
            eof = true; // the child closed the terminal
        else
            screen.append(buf, size_t(n));
    }
    int st = 0;
    // The child is reaped before the master is closed, since closing it first could end the child
    // with SIGHUP.
    ASSERT_EQ(child, waitpid(child, &st, 0));
    close(master);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_NE(std::string::npos, screen.find("Pid Tid  Running")) << screen;
}
