// The trace device served by tapserverd, used from this test process and
// from tapview, each a real process in a fresh world.
#include <plat/devctl.h>
#include <plat/fd.h>
#include <plat/iofunc.h>
#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
const char* const kRegister = "/dev/rq5trace/register";

class TraceDevice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        server = world.spawn("local", {plat::test::World::binary("tapserverd"), "-p", "0"},
                             {"ZY_TEST_PDEATHSIG=1", "LIBTAPSERVER_CONFIG=verbosity=1"});
        std::string line;
        ASSERT_TRUE(server->expect("port ", &line));
        port = line.substr(5);
        ASSERT_TRUE(server->expect("ready"));
    }

    // A write to the register node: 0 or the errno.
    int command(const std::string& text)
    {
        const int fd = plat_open(kRegister, O_WRONLY);
        if (fd < 0)
        {
            return -1;
        }
        const ssize_t n = plat_write(fd, text.c_str(), text.size() + 1);
        const int err = n < 0 ? errno : (n == static_cast<ssize_t>(text.size() + 1) ? 0 : -2);
        plat_close(fd);
        return err;
    }

    std::string listing(size_t chunk = 4096)
    {
        const int fd = plat_open(kRegister, O_RDONLY);
        EXPECT_GE(fd, 0) << strerror(errno);
        std::string all;
        char buf[4096];
        for (int i = 0; i < 1000; ++i)
        {
            const ssize_t n = plat_read(fd, buf, chunk);
            EXPECT_GE(n, 0) << strerror(errno);
            if (n <= 0)
            {
                break;
            }
            EXPECT_LE(static_cast<size_t>(n), chunk);
            all.append(buf, static_cast<size_t>(n));
        }
        plat_close(fd);
        return all;
    }

    // Reads one command, bounded by timeoutMs (armed kernel time-out).
    ssize_t readCommand(int fd, uint8_t* buf, size_t size, int timeoutMs)
    {
        if (timeoutMs > 0)
        {
            uint64_t ns = static_cast<uint64_t>(timeoutMs) * 1000000ull;
            plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY, nullptr, &ns, nullptr);
        }
        return plat_read(fd, buf, size);
    }

    std::unique_ptr<plat::test::Process> tool()
    {
        auto t = world.spawn("local", {plat::test::World::binary("tapview"), "-p", port});
        EXPECT_TRUE(t->expect("connected"));
        EXPECT_TRUE(t->expect("hello-reply 01 00 01 00 00 00 00 00"));
        return t;
    }

    plat::test::World world;
    std::unique_ptr<plat::test::Process> server;
    std::string port;
};
} // namespace

TEST_F(TraceDevice, RegisterNodeCommands)
{
    const std::string long255 = std::string(255 - strlen("/dev/rq5trace/"), 'n');
    const std::string long256 = long255 + "n";
    struct Case
    {
        std::string text;
        int err;
        bool listed;
    };
    const Case cases[] = {
        {"mk:alpha", 0, true},
        {"mk:alpha", 0, true}, // again: success, nothing new
        {"rm:alpha", 0, true}, // nodes stay
        {"mk:" + long255, 0, true},
        {"mk:" + long256, ENOMEM, false},
        {"xx:beta", ENOSYS, false},
        {"mk:../etc/beta", EINVAL, false},
        {"mk:a/../../beta", EINVAL, false},
        {"mk:..", EINVAL, false},
        {"mk:bad\x01name", EINVAL, false},
        {"mk:", EINVAL, false},
        {"mk:a..b", 0, true},
        {"mk:/usr/bin/app", 0, true},
        {"mk:usr/lib/tool", 0, true},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.err, command(c.text)) << c.text;
    }
    const std::string list = listing();
    EXPECT_NE(std::string::npos, list.find("List all attached devices:\n/dev/rq5trace/register\n")) << list;
    for (const Case& c : cases)
    {
        const std::string path = "/dev/rq5trace/" + c.text.substr(3);
        EXPECT_EQ(c.listed, list.find("\n" + path + "\n") != std::string::npos) << c.text;
    }
    // A node with slashes in its name is served.
    const int fd = plat_open("/dev/rq5trace/usr/lib/tool", O_RDWR);
    EXPECT_GE(fd, 0) << strerror(errno);
    plat_close(fd);
    // Listed once, however often made.
    EXPECT_EQ(list.find("/dev/rq5trace/alpha\n"), list.rfind("/dev/rq5trace/alpha\n"));
}

TEST_F(TraceDevice, ListingReadInParts)
{
    ASSERT_EQ(0, command("mk:gamma"));
    const std::string whole = listing();
    EXPECT_EQ(0u, whole.find("\nReadrequest on device '/dev/rq5trace/register',\nfrom ProcessId " +
                             std::to_string(getpid()) + "\nList all attached devices:\n"));
    EXPECT_EQ(whole, listing(16));
}

TEST_F(TraceDevice, VersionAndUnknownDevctls)
{
    const int fd = plat_open(kRegister, O_RDONLY);
    ASSERT_GE(fd, 0);
    uint8_t v[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(0, plat_devctl(fd, 0x40060502, v, sizeof v, nullptr));
    EXPECT_EQ(0, memcmp(v, "\x01\x00\x09\x00\x02\x00", 6));
    uint8_t small[4];
    EXPECT_EQ(ENOSYS, plat_devctl(fd, PLAT_DIOF(5, 2, small), small, sizeof small, nullptr));
    EXPECT_EQ(ENOSYS, plat_devctl(fd, PLAT_DIOF(5, 9, v), v, sizeof v, nullptr));
    EXPECT_EQ(0, plat_devctl(fd, 0x501, nullptr, 0, nullptr));
    plat_close(fd);
}

TEST_F(TraceDevice, HeldReadsAnsweredByCommandsFromTheTool)
{
    auto view = tool();
    ASSERT_EQ(0, command("mk:held"));
    const int fd = plat_open("/dev/rq5trace/held", O_RDWR);
    ASSERT_GE(fd, 0) << strerror(errno);
    const std::string me = std::to_string(getpid());
    ASSERT_TRUE(view->expect("register pid=" + me));

    // Registration asks the process for its information first.
    uint8_t buf[64];
    ASSERT_EQ(5, readCommand(fd, buf, sizeof buf, 2000));
    EXPECT_EQ(0, memcmp(buf, "\x01\x00\x00\x00\x00", 5));

    // Nothing queued: the read is held and the time-out answers it.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, readCommand(fd, buf, sizeof buf, 200));
    EXPECT_EQ(ETIMEDOUT, errno);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(190));

    // A held read answered later, from the server's dispatch thread.
    auto later = std::async(std::launch::async, [&] { return readCommand(fd, buf, sizeof buf, 5000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(view->writeLine("scope " + me + " 6 1"));
    ASSERT_EQ(5, later.get());
    EXPECT_EQ(0, memcmp(buf, "\x03\x06\x00\x01\x00", 5));

    // Commands for a process that is not reading wait, in order.
    ASSERT_TRUE(view->writeLine("scope " + me + " 1 2"));
    ASSERT_TRUE(view->writeLine("media " + me + " 2 4"));
    ASSERT_TRUE(view->writeLine("scopes " + me + " 0 600 7"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const char* const want[] = {"\x03\x01\x00\x02\x00", "\x0e\x02\x00\x04\x00", "\x0b\x00\x00\x07\xff",
                                "\x0b\xff\x00\x07\xff", "\x0b\xfe\x01\x07\x5b"};
    for (const char* w : want)
    {
        ASSERT_EQ(5, readCommand(fd, buf, sizeof buf, 2000));
        EXPECT_EQ(0, memcmp(buf, w, 5));
    }

    // A command read in parts.
    ASSERT_TRUE(view->writeLine("scope " + me + " 9 9"));
    ASSERT_EQ(2, readCommand(fd, buf, 2, 2000));
    ASSERT_EQ(2, readCommand(fd, buf + 2, 2, 2000));
    ASSERT_EQ(1, readCommand(fd, buf + 4, 2, 2000));
    EXPECT_EQ(0, memcmp(buf, "\x03\x09\x00\x09\x00", 5));

    // A second open of the same process; closing either unregisters it.
    const int again = plat_open("/dev/rq5trace/held", O_RDWR);
    ASSERT_GE(again, 0);
    ASSERT_TRUE(view->expect("register pid=" + me));
    plat_close(again);
    EXPECT_TRUE(view->expect("unregister pid=" + me));
    plat_close(fd);
}

namespace
{
// A text record (kind 17, body: ms, pid, tid, u16 0, u16 scope, text).
std::string textRecord(const std::string& t, uint16_t scope)
{
    std::string body(16, '\0');
    const uint32_t pid = static_cast<uint32_t>(getpid());
    memcpy(&body[4], &pid, 4);
    memcpy(&body[14], &scope, 2);
    body += t;
    body += '\0';
    std::string rec(8, '\0');
    rec[0] = 17;
    rec[1] = 0x02;
    const uint16_t shortLength = static_cast<uint16_t>(body.size());
    const uint32_t length = static_cast<uint32_t>(body.size());
    memcpy(&rec[2], &shortLength, 2);
    memcpy(&rec[4], &length, 4);
    return rec + body;
}
} // namespace

TEST_F(TraceDevice, RecordsWrittenReachTheTool)
{
    auto view = tool();
    ASSERT_EQ(0, command("mk:writer"));
    const int fd = plat_open("/dev/rq5trace/writer", O_RDWR);
    ASSERT_GE(fd, 0);
    // Two text records and three stray bytes: both records arrive, the
    // write counts in full.
    const std::string bytes = textRecord("first", 3) + textRecord("second", 4) + "xyz";
    EXPECT_EQ(static_cast<ssize_t>(bytes.size()), plat_write(fd, bytes.data(), bytes.size()));
    const std::string me = std::to_string(getpid());
    EXPECT_TRUE(view->expect("text pid=" + me + " tid=0 scope=3 level=0x02"));
    std::string line;
    ASSERT_TRUE(view->readLine(line));
    EXPECT_NE(std::string::npos, line.find("scope=4")) << line;
    EXPECT_NE(std::string::npos, line.find(" second")) << line;
    plat_close(fd);
    // The stray bytes are reported in the system log.
    bool warned = false;
    for (int i = 0; i < 50 && !warned; ++i)
    {
        for (const plat::test::SlogRecord& r : world.slog("local"))
        {
            warned = warned || (r.pid == server->pid() && r.text.find("len=") != std::string::npos);
        }
        if (!warned)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    EXPECT_TRUE(warned);
}

TEST_F(TraceDevice, NameOfAFailedAttachIsNotKept)
{
    // Another server holds the path: the attach fails and the name is not
    // taken into the table, so a later attempt really attaches.
    plat_dispatch_t* dpp = plat_dispatch_create();
    ASSERT_NE(nullptr, dpp);
    static plat_resmgr_connect_funcs_t cf;
    static plat_resmgr_io_funcs_t io;
    plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &cf, PLAT_RESMGR_IO_NFUNCS, &io);
    static plat_iofunc_attr_t attr;
    plat_iofunc_attr_init(&attr, S_IFCHR | 0666, nullptr, nullptr);
    plat_resmgr_attr_t ra;
    memset(&ra, 0, sizeof ra);
    ra.nparts_max = 1;
    ra.msg_max_size = 1024;
    const int id = plat_resmgr_attach(dpp, &ra, "/dev/rq5trace/taken", PLAT_FTYPE_ANY, 0, &cf, &io, &attr);
    ASSERT_GE(id, 0) << strerror(errno);
    EXPECT_EQ(EEXIST, command("mk:taken"));
    EXPECT_EQ(std::string::npos, listing().find("/dev/rq5trace/taken\n"));
    plat_resmgr_detach(dpp, id, 0);
    plat_dispatch_destroy(dpp);
    EXPECT_EQ(0, command("mk:taken"));
    EXPECT_NE(std::string::npos, listing().find("/dev/rq5trace/taken\n"));
}

TEST_F(TraceDevice, NoCommandLostWhileReadsTimeOut)
{
    // Reads that time out every few milliseconds race with the deliveries
    // on their way to them: every command still arrives, in order.
    auto view = tool();
    ASSERT_EQ(0, command("mk:racer"));
    const int fd = plat_open("/dev/rq5trace/racer", O_RDWR);
    ASSERT_GE(fd, 0);
    const std::string me = std::to_string(getpid());
    ASSERT_TRUE(view->expect("register pid=" + me));
    const int count = 200;
    std::thread sender(
        [&]
        {
            for (int i = 0; i < count; ++i)
            {
                view->writeLine("scope " + me + " " + std::to_string(i) + " 1");
                if (i % 10 == 0)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(3));
                }
            }
        });
    std::vector<int> got;
    const auto t0 = std::chrono::steady_clock::now();
    uint8_t buf[16];
    while (got.size() < static_cast<size_t>(count) && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20))
    {
        const ssize_t n = readCommand(fd, buf, sizeof buf, 2);
        if (n == 5 && buf[0] == 3)
        {
            got.push_back(buf[1] | buf[2] << 8);
        }
    }
    sender.join();
    ASSERT_EQ(static_cast<size_t>(count), got.size());
    for (int i = 0; i < count; ++i)
    {
        EXPECT_EQ(i, got[static_cast<size_t>(i)]);
    }
    plat_close(fd);
}

TEST_F(TraceDevice, TwoReadsHeldOnOneHandle)
{
    // Each of two reads held on one open node is answered once: commands go
    // to the older read first, a time-out answers only its own read, and a
    // command read in parts continues in the other read.
    struct Step
    {
        int scope; // a command to send first, -1 for none
        std::vector<std::string> lines;
    };
    struct Case
    {
        const char* a;
        const char* b;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"16:8000", "16:8000", {{6, {"A 5 03 06 00 01 00"}}, {7, {"B 5 03 07 00 01 00"}}}},
        {"16:8000", "16:1000", {{-1, {"B -1 ETIMEDOUT"}}, {6, {"A 5 03 06 00 01 00"}}}},
        {"16:1000", "16:8000", {{-1, {"A -1 ETIMEDOUT"}}, {6, {"B 5 03 06 00 01 00"}}}},
        {"2:8000", "16:8000", {{6, {"A 2 03 06", "B 3 00 01 00"}}}},
    };
    auto view = tool();
    ASSERT_EQ(0, command("mk:pair"));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        auto reader = world.spawn("local", {plat::test::World::binary("tapserver_pairreader"), "pair", c.a, c.b});
        const std::string pid = std::to_string(reader->pid());
        ASSERT_TRUE(view->expect("register pid=" + pid));
        ASSERT_TRUE(reader->expect("first 5"));
        ASSERT_TRUE(reader->expect("held"));
        for (const Step& s : c.steps)
        {
            if (s.scope >= 0)
            {
                ASSERT_TRUE(view->writeLine("scope " + pid + " " + std::to_string(s.scope) + " 1"));
            }
            std::vector<std::string> got;
            std::string line;
            while (got.size() < s.lines.size() && reader->readLine(line, 3000))
            {
                got.push_back(line);
            }
            std::sort(got.begin(), got.end());
            ASSERT_EQ(s.lines, got);
        }
        EXPECT_TRUE(reader->expect("done"));
        EXPECT_TRUE(view->expect("unregister pid=" + pid));
    }
}

// Records that come whole with the write's message and records of a write
// longer than the server's receive buffer arrive alike, in the order written.
TEST_F(TraceDevice, RecordsOfShortAndLongWritesArriveInOrder)
{
    auto view = tool();
    ASSERT_EQ(0, command("mk:sizes"));
    const int fd = plat_open("/dev/rq5trace/sizes", O_WRONLY);
    ASSERT_GE(fd, 0);
    std::vector<std::string> texts;
    const size_t perWrite[] = {1, 120, 1, 3, 200, 1}; // 120 and 200 records span several KiB
    int next = 0;
    for (size_t count : perWrite)
    {
        std::string bytes;
        for (size_t i = 0; i < count; ++i)
        {
            texts.push_back("record " + std::to_string(next++) + std::string(40, '.'));
            bytes += textRecord(texts.back(), 5);
        }
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), plat_write(fd, bytes.data(), bytes.size()));
    }
    plat_close(fd);
    const std::string me = "text pid=" + std::to_string(getpid()) + " ";
    for (const std::string& t : texts)
    {
        std::string line;
        ASSERT_TRUE(view->expect(me, &line)) << "missing " << t;
        EXPECT_NE(std::string::npos, line.find(" " + t)) << line;
    }
}
