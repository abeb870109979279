// The stall rule's deadlines on one timer, its bound, and a watch that finds
// no descriptor for its timer.
#include <corekit_net/ZyIOStallWatch.hpp>

#include "NetTestUtil.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
struct StallProbe : ZyIO::StallWatch::Entry
{
    StallProbe(std::string n, std::vector<std::string>& l) : name(std::move(n)), log(l) {}
    ~StallProbe() override {}
    void handleStalled() override
    {
        log.push_back(name);
        if (also != nullptr)
        {
            // A handler may end another connection that is due as well.
            watch->unwatch(*also);
        }
    }
    std::string name;
    std::vector<std::string>& log;
    ZyIO::StallWatch* watch = nullptr;
    StallProbe* also = nullptr;
};

// Runs turns until want entries fired (or a bound passed).
void runUntil(ZyIO::Dispatcher& d, std::vector<std::string> const& log, std::size_t want)
{
    std::int64_t const end = NetTest::nowMs() + 5000;
    while (log.size() < want && NetTest::nowMs() < end)
    {
        ASSERT_EQ(0, d.poll());
    }
}
} // namespace

TEST(StallTimeout, DefaultAndConfiguredBound)
{
    struct Case
    {
        char const* value; // null: unset
        unsigned protocolMs;
        unsigned want;
    };
    Case const cases[] = {{nullptr, ZyIO::DEFAULT_STALL_TIMEOUT_MS, 10000u},
                          {nullptr, 21000u, 21000u},
                          {"250", 21000u, 250u},
                          {"0", 10000u, 10000u},
                          {"3600001", 10000u, 10000u},
                          {"12x", 10000u, 10000u}};
    for (Case const& c : cases)
    {
        if (c.value != nullptr)
            ::setenv("ZY_NET_STALL_TIMEOUT_MS", c.value, 1);
        else
            ::unsetenv("ZY_NET_STALL_TIMEOUT_MS");
        EXPECT_EQ(c.want, ZyIO::stallTimeoutMs(c.protocolMs)) << (c.value != nullptr ? c.value : "unset");
    }
    ::unsetenv("ZY_NET_STALL_TIMEOUT_MS");
    EXPECT_EQ(10000u, ZyIO::stallTimeoutMs());
}

TEST(StallWatch, DeadlinesFireInTheirOrderOnceAndOnlyWhileWatched)
{
    ZyIO::Dispatcher d;
    ZyIO::StallWatch watch(d);
    std::vector<std::string> log;
    StallProbe late("late", log);
    StallProbe early("early", log);
    StallProbe mid("mid", log);
    StallProbe gone("gone", log);
    StallProbe ended("ended", log);
    ASSERT_TRUE(watch.watch(late, 120));
    ASSERT_TRUE(watch.watch(early, 20));
    ASSERT_TRUE(watch.watch(mid, 60));
    ASSERT_TRUE(watch.watch(gone, 40));
    ASSERT_TRUE(watch.watch(ended, 80));
    // A complete frame ends a deadline; a new one moves it.
    watch.unwatch(gone);
    ASSERT_TRUE(watch.watch(early, 10));
    mid.watch = &watch;
    mid.also = &ended;
    EXPECT_EQ(4u, watch.size());
    runUntil(d, log, 3u);
    EXPECT_EQ((std::vector<std::string>{"early", "mid", "late"}), log);
    EXPECT_EQ(0u, watch.size());
    EXPECT_FALSE(early.isWatched());
    // A watched entry that goes leaves the watch.
    {
        StallProbe brief("brief", log);
        ASSERT_TRUE(watch.watch(brief, 10));
    }
    EXPECT_EQ(0u, watch.size());
}

// Out of descriptors, the watch's timer cannot be made: the watch says so
// (the caller drops its connection), nothing asserts, and the next watch
// after a descriptor came free works.
TEST(StallWatch, WithoutADescriptorTheWatchFailsAndRecovers)
{
    pid_t const child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        ::setenv("ZY_ENABLE_ABORT_ON_ASSERTION", "1", 1);
        ZyIO::Dispatcher d;
        ZyIO::StallWatch watch(d);
        std::vector<std::string> log;
        StallProbe probe("probe", log);
        {
            // The sanitizers' first check of a type needs a descriptor.
            ZyIO::StallWatch warm(d);
            warm.watch(probe, 10000);
        }
        // No descriptor below the limit is free.
        int const lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (lowest < 0)
            _exit(2);
        ::close(lowest);
        rlimit old = {};
        getrlimit(RLIMIT_NOFILE, &old);
        rlimit tight = old;
        tight.rlim_cur = static_cast<rlim_t>(lowest);
        setrlimit(RLIMIT_NOFILE, &tight);
        bool const failed = !watch.watch(probe, 10) && !probe.isWatched();
        setrlimit(RLIMIT_NOFILE, &old);
        bool const recovered = watch.watch(probe, 10);
        while (recovered && log.empty())
            d.poll();
        _exit(failed && recovered && log.size() == 1u ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}
