// Lost trace records are shown where a user looks: in the register node's
// listing per process and as a line of its own in tapview. tapserverd, a
// traced program and tapview are real processes in a fresh world.
#include <plat/fd.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>

namespace
{
struct SLossCounts
{
    bool listed = false;
    unsigned long long received = 0, forwarded = 0, lost = 0;
};

std::string registerListing()
{
    const int fd = plat_open("/dev/rq5trace/register", O_RDONLY);
    EXPECT_GE(fd, 0) << strerror(errno);
    std::string all;
    char buf[4096];
    for (int i = 0; fd >= 0 && i < 100; ++i)
    {
        const ssize_t n = plat_read(fd, buf, sizeof buf);
        if (n <= 0)
        {
            break;
        }
        all.append(buf, static_cast<size_t>(n));
    }
    if (fd >= 0)
    {
        plat_close(fd);
    }
    return all;
}

SLossCounts countsOf(const std::string& listing, int pid)
{
    SLossCounts c;
    const std::string key = "\npid " + std::to_string(pid) + " ";
    const size_t at = listing.find(key);
    if (at != std::string::npos)
    {
        c.listed = sscanf(listing.c_str() + at, "\npid %*d received %llu forwarded %llu lost %llu", &c.received,
                          &c.forwarded, &c.lost) == 3;
    }
    return c;
}

// Reads the listing until done(counts) holds, 20 s at most.
template <class F> SLossCounts waitForCounts(int pid, F done, std::string* listing)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    SLossCounts c;
    do
    {
        *listing = registerListing();
        c = countsOf(*listing, pid);
        if (c.listed && done(c))
        {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return c;
}
} // namespace

TEST(TraceLossCounts, ListingAndViewerShowWhatAFullQueueDropped)
{
    plat::test::World world;
    // A queue of 5 trace records and no tool yet: the oldest go.
    auto server = world.spawn("local", {plat::test::World::binary("tapserverd"), "-p", "0"},
                              {"ZY_TEST_PDEATHSIG=1", "LIBTAPSERVER_CONFIG=buffersize=5"});
    std::string line;
    ASSERT_TRUE(server->expect("port ", &line));
    const std::string port = line.substr(5);
    ASSERT_TRUE(server->expect("ready"));
    // Text settings turn the scope on without a tool.
    const std::string settings = world.dir() + "/lossy.tp";
    {
        FILE* f = fopen(settings.c_str(), "w");
        ASSERT_NE(nullptr, f);
        fputs("ZyTracePersistence 1.1.0\napp_one ff 01\n", f);
        fclose(f);
    }
    auto app = world.spawn("local", {"tapclient_app", "lossy", "--tp=" + settings});
    ASSERT_TRUE(app->expect("started"));
    for (int i = 0; i < 100; ++i)
    {
        ASSERT_TRUE(app->writeLine("status"));
        ASSERT_TRUE(app->expect("status", &line));
        if (line.find("connected=1") != std::string::npos)
        {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(std::string::npos, line.find("connected=1")) << line;
    const int pid = app->pid();
    std::string listing;
    SLossCounts c = waitForCounts(
        pid, [](const SLossCounts&) { return true; }, &listing);
    ASSERT_TRUE(c.listed) << listing;
    EXPECT_NE(std::string::npos, listing.find("List all attached devices:\n")) << listing;
    const unsigned long long before = c.received;

    // Each error is written directly; the status reply comes after the last.
    for (int i = 0; i < 20; ++i)
    {
        ASSERT_TRUE(app->writeLine("err record " + std::to_string(i)));
    }
    ASSERT_TRUE(app->writeLine("status"));
    ASSERT_TRUE(app->expect("status", &line));
    listing = registerListing();
    c = countsOf(listing, pid);
    // The trace thread may add a record of its own meanwhile.
    EXPECT_LE(before + 20, c.received) << listing;
    EXPECT_EQ(0u, c.forwarded) << listing;
    EXPECT_EQ(c.received - 5, c.lost) << listing;
    const unsigned long long lost = c.lost;

    // The tool gets the five kept records behind the loss record, which it
    // shows as a line of its own.
    auto view = world.spawn("local", {plat::test::World::binary("tapview"), "-p", port});
    ASSERT_TRUE(view->expect("connected"));
    ASSERT_TRUE(view->expect("*** LOST ", &line, 20000));
    EXPECT_EQ("*** LOST " + std::to_string(lost) + " trace messages (pid=" + std::to_string(server->pid()) + ") ***",
              line);
    for (int i = 15; i < 20; ++i)
    {
        ASSERT_TRUE(view->expect("text pid=" + std::to_string(pid), &line));
        EXPECT_NE(std::string::npos, line.find("record " + std::to_string(i))) << line;
    }
    c = waitForCounts(
        pid, [](const SLossCounts& k) { return k.forwarded >= 5; }, &listing);
    EXPECT_EQ(lost + 5, c.received) << listing;
    EXPECT_EQ(5u, c.forwarded) << listing;
    EXPECT_EQ(lost, c.lost) << listing;

    // With the tool connected nothing more is lost.
    ASSERT_TRUE(app->writeLine("err after"));
    ASSERT_TRUE(view->expect("text pid=" + std::to_string(pid), &line));
    EXPECT_NE(std::string::npos, line.find("after")) << line;
    c = waitForCounts(
        pid, [](const SLossCounts& k) { return k.forwarded >= 6; }, &listing);
    EXPECT_EQ(lost + 6, c.received) << listing;
    EXPECT_EQ(6u, c.forwarded) << listing;
    EXPECT_EQ(lost, c.lost) << listing;
}
