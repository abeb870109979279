// The reactor against a peer in another process (the echo helper).
#include <corekit_net/ZyIOSocket.hpp>

#include "NetTestUtil.hpp"

#include <corekit/ZyBinder.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using ZyIO::error_code;
typedef ZyIO::StreamSocket<ZyIO::IPv4::Endpoint> StreamSocket;

namespace
{
// Starts a helper with its standard output on a pipe; bounded in time.
class Helper
{
public:
    explicit Helper(char const* name)
    {
        char const* dir = std::getenv("ZY_BIN_DIR");
        std::string const program = std::string(dir != nullptr ? dir : ".") + "/" + name;
        int out[2];
        if (::pipe(out) != 0)
        {
            return;
        }
        mPid = ::fork();
        if (mPid == 0)
        {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(out[1]);
        mOut = ::fdopen(out[0], "r");
    }
    ~Helper()
    {
        if (mPid > 0 && !mReaped)
        {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
        }
        if (mOut != nullptr)
        {
            std::fclose(mOut);
        }
    }
    int readPort()
    {
        int port = -1;
        if (mOut == nullptr || std::fscanf(mOut, "port %d", &port) != 1)
        {
            return -1;
        }
        return port;
    }
    // The exit status, or -1 when it did not end within maxMs.
    int wait(int maxMs)
    {
        int status = 0;
        for (int waited = 0; waited <= maxMs; waited += 10)
        {
            if (::waitpid(mPid, &status, WNOHANG) == mPid)
            {
                mReaped = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            ::usleep(10000);
        }
        return -1;
    }

private:
    pid_t mPid = -1;
    FILE* mOut = nullptr;
    bool mReaped = false;
};

struct Client
{
    explicit Client(ZyIO::Dispatcher& d) : socket(&d) {}
    void onConnect(error_code ec) { connected = ec; }
    bool onWrite(unsigned int, unsigned int count, error_code ec)
    {
        written += ec == 0 ? count : 0;
        return false;
    }
    bool onRead(unsigned int count, error_code ec)
    {
        readCount = count;
        readError = ec;
        return false;
    }

    StreamSocket socket;
    error_code connected = 1;
    unsigned int written = 0;
    unsigned int readCount = 0;
    error_code readError = 1;
};

template <class Pred> bool runUntil(ZyIO::Dispatcher& d, Pred pred)
{
    std::int64_t const end = NetTest::nowMs() + 5000;
    while (!pred() && NetTest::nowMs() < end)
    {
        ZyIO::NativeTimer guard(d);
        guard.start(100, [](error_code) { return false; });
        if (d.poll(0) != 0)
        {
            return false;
        }
    }
    return pred();
}
} // namespace

TEST(ZyIOProcess, ReactorExchangesFramesWithAPeerProcess)
{
    Helper echo("corekit_net_echo");
    int const port = echo.readPort();
    ASSERT_GT(port, 0);

    ZyIO::Dispatcher d;
    Client c(d);
    ASSERT_EQ(0, c.socket.open());
    c.socket.async_connect(ZyIO::IPv4::Endpoint("127.0.0.1", port), binder1st(&Client::onConnect, c));
    ASSERT_TRUE(runUntil(d, [&] { return c.connected != 1; }));
    ASSERT_EQ(0, c.connected);

    // Three writes queued at once arrive in order as one 300-byte run.
    char frames[3][100];
    for (int i = 0; i < 3; ++i)
    {
        std::memset(frames[i], 'a' + i, sizeof(frames[i]));
        c.socket.async_write_all(frames[i], 100u, binder1st(&Client::onWrite, c));
    }
    char echoed[300] = {};
    c.socket.async_read_all(echoed, sizeof(echoed), binder1st(&Client::onRead, c));
    ASSERT_TRUE(runUntil(d, [&] { return c.readError != 1; }));
    EXPECT_EQ(300u, c.written);
    EXPECT_EQ(0, c.readError);
    EXPECT_EQ(300u, c.readCount);
    for (int i = 0; i < 300; ++i)
    {
        ASSERT_EQ('a' + i / 100, echoed[i]) << i;
    }

    EXPECT_EQ(0, c.socket.close());
    EXPECT_EQ(0, echo.wait(5000));
}
