// The network monitor in a real process of its own (a private network
// namespace), and its list handling.
#include <corekit_net/NetworkMonitor.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
void ignore(void*, unsigned int, void*) {}
} // namespace

TEST(NetworkMonitor, ReportsAnAwaitedAddressWhenItsInterfaceComesUp)
{
    char const* dir = std::getenv("ZY_BIN_DIR");
    ASSERT_NE(nullptr, dir);
    std::string const program = std::string(dir) + "/corekit_net_netmon";
    pid_t pid;
    char* args[] = {const_cast<char*>(program.c_str()), nullptr};
    ASSERT_EQ(0, posix_spawn(&pid, program.c_str(), nullptr, nullptr, args, environ));
    int status = 0;
    // The helper bounds itself (5 s guard timer); kill it if it hangs anyway.
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    {
        usleep(100000);
    }
    if (waitpid(pid, &status, WNOHANG) == 0)
    {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "helper hung";
    }
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
    {
        GTEST_SKIP() << "no private network namespace allowed here";
    }
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST(NetworkMonitor, AwaitedListAddsToTheFrontAndRemovesAllOfAnAddress)
{
    NetworkMonitor monitor(ignore, nullptr);
    ASSERT_TRUE(monitor.isValid());
    monitor.addAwaitedAddress(0); // ignored
    EXPECT_EQ(nullptr, monitor.mAwaitedAddresses);
    monitor.addAwaitedAddress(1);
    monitor.addAwaitedAddress(2);
    monitor.addAwaitedAddress(1);
    ASSERT_NE(nullptr, monitor.mAwaitedAddresses);
    EXPECT_EQ(1u, monitor.mAwaitedAddresses->address);
    EXPECT_EQ(2u, monitor.mAwaitedAddresses->next->address);
    monitor.removeAwaitedAddress(1);
    EXPECT_FALSE(monitor.isAwaited(1));
    EXPECT_TRUE(monitor.isAwaited(2));
    EXPECT_EQ(nullptr, monitor.mAwaitedAddresses->next);
    // Nothing to read yet: not a failure.
    EXPECT_TRUE(monitor.handleDataAvailable());
}
