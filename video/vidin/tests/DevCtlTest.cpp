// The video-port devctl set: the command table in-process, and the node of
// the driver with waiting clients as real processes.
#include "VidinFixture.hpp"

#include <vidin/DevCtl.hpp>
#include <vidin/System.hpp>

#include <devsim/test/Host.hpp>
#include <plat/fd.h>
#include <screen/test/ScreenTestkit.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace
{
using vidintest::VidinTest;

// Checks the video-port commands at three levels: vpDevctl called directly on g_vidinConfig, the
// /dev/vidin node of a spawned driver with waiting client processes, and setValues handing stored
// requests to the decoder plug-in and the capture side. A set command stores its value and raises
// a bit in pendingChanges; setValues acts on the bits later and clears them when it succeeds.
// Results are read from the port record, the reply words and the log, so the wording of the log
// lines is part of what is checked.
int32_t VideoPortRecord::*const kNone = nullptr;

TEST_F(VidinTest, DevctlCommandTable)
{
    struct Case
    {
        uint32_t dcmd;
        std::vector<int32_t> payload;
        int answer;
        // A pointer to member lets each row name another int32_t of the record. kNone marks the
        // rows that have no stored value to look at.
        int32_t VideoPortRecord::*field; // stored value, read on port 1
        int32_t value;
        // Compared for equality with the whole pendingChanges of port 1, so a command that raises
        // a second bit fails its row. Refused commands expect 0.
        uint32_t pending;
    };
    // The first payload word is the port, the rest are the arguments. Where a command stores
    // several words the row samples one: {1, 3, 4, 300, 200} expects viewportW 300, the third
    // argument. Standard 3 is answered with 0 and still raises its bit, but is stored as 0.
    const Case cases[] = {
        {DEVCTL_VP_SET_STANDARD, {1, 8}, 0, &VideoPortRecord::videoStandard, 8, VP_PENDING_STANDARD},
        {DEVCTL_VP_SET_STANDARD, {1, 3}, 0, &VideoPortRecord::videoStandard, 0, VP_PENDING_STANDARD},
        {DEVCTL_VP_SET_SOURCE, {1, 2}, 0, &VideoPortRecord::source, 2, VP_PENDING_SOURCE},
        {DEVCTL_VP_SET_BRIGHTNESS, {1, 40}, 0, &VideoPortRecord::brightness, 40, VP_PENDING_BRIGHTNESS},
        {DEVCTL_VP_SET_CONTRAST, {1, 41}, 0, &VideoPortRecord::contrast, 41, VP_PENDING_CONTRAST},
        {DEVCTL_VP_SET_COLORSATURATION, {1, 42}, 0, &VideoPortRecord::saturation, 42, VP_PENDING_SATURATION},
        {DEVCTL_VP_SET_HUE, {1, -5}, 0, &VideoPortRecord::hue, -5, VP_PENDING_HUE},
        {DEVCTL_VP_SET_INPUT_VIEWPORT, {1, 3, 4, 300, 200}, 0, &VideoPortRecord::viewportW, 300, VP_PENDING_VIEWPORT},
        {DEVCTL_VP_SET_INPUT_DIMENSION, {1, 640, 360}, 0, &VideoPortRecord::inputHeight, 360, VP_PENDING_DIMENSION},
        {DEVCTL_VP_SET_POWERDOWN, {1, 1}, 0, &VideoPortRecord::powerdown, 1, VP_PENDING_POWERDOWN},
        // Wrong size, port 8, the unused codes of the set.
        {DEVCTL_VP_SET_HUE, {1, 7, 0}, EINVAL, &VideoPortRecord::hue, 0, 0},
        {DEVCTL_VP_SET_HUE, {8, 7}, EINVAL, kNone, 0, 0},
        {0x8008050E, {1, 1}, EINVAL, kNone, 0, 0},
        {0xC008050F, {1, 1}, EINVAL, kNone, 0, 0},
        {0xC0080511, {1, 1}, EINVAL, kNone, 0, 0},
        {DEVCTL_VP_GET_STATUS, {1, 0}, EINVAL, kNone, 0, 0}, // not a decoder port
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::hex << c.dcmd << " " << c.payload.size() << " words");
        // The configuration is global, so the defaults are put back for each row; otherwise the
        // bits of earlier rows would still stand in pendingChanges.
        configSetDefaults(&g_vidinConfig);
        g_vidinConfig.numberVPs = 2;
        g_vidinConfig.ports[1].kind = VP_KIND_VCAP;
        // The row is const and a devctl may write its answer over its input, so it gets a copy.
        std::vector<int32_t> data = c.payload;
        // Starts at a value no row expects, so the check for 0 below also proves that refused
        // commands set the reply size.
        size_t reply = 99;
        EXPECT_EQ(c.answer, vpDevctl(&g_vidinConfig, c.dcmd, data.data(), data.size() * 4, &reply));
        const VideoPortRecord& p = g_vidinConfig.ports[1];
        // Reading through a null pointer to member is undefined, hence the test before the access.
        if (c.field)
        {
            EXPECT_EQ(c.value, p.*c.field);
        }
        EXPECT_EQ(c.pending, p.pendingChanges);
        EXPECT_EQ(0u, reply);
    }
    // Enable and mode are atomics of the record.
    configSetDefaults(&g_vidinConfig);
    int32_t en[2] = {1, 1}, mode[2] = {1, 3};
    size_t reply = 0;
    EXPECT_EQ(0, vpDevctl(&g_vidinConfig, DEVCTL_VP_ENABLE, en, 8, &reply));
    EXPECT_EQ(0, vpDevctl(&g_vidinConfig, DEVCTL_VP_SET_MODE, mode, 8, &reply));
    EXPECT_EQ(1, g_vidinConfig.ports[1].enableRequested.load());
    EXPECT_EQ(3, g_vidinConfig.ports[1].deinterlacingMode.load());
    // Both commands went to port 1 with no reset between them, so this also shows that a command
    // adds its bit and keeps those already raised.
    EXPECT_EQ(VP_PENDING_ENABLE | VP_PENDING_MODE, g_vidinConfig.ports[1].pendingChanges);
    EXPECT_STREQ("AUTO_PAL_BGHID_NTSC_J_SECAM", videoStandardName(0));
    EXPECT_STREQ("PAL_BGHID", videoStandardName(8));
}

// Runs video-sim and dev-vidin as processes and reaches the driver through a descriptor on
// /dev/vidin. A client blocked in its wait shows no outward sign, so the tests follow the driver's
// log to learn when it holds one.
class DevctlWorld : public VidinTest
{
protected:
    void SetUp() override
    {
        sim = std::make_unique<devsim::test::HostProcess>(
            world, "local", std::vector<std::string>{plat::test::World::binary("video-sim")});
        ASSERT_TRUE(sim->ready());
        drv = world.spawn("local", {"dev-vidin", "-vvv", "-c", exampleConfig("vidin-one.cfg")});
        // The node appears some time after the spawn, so the open is repeated. With an unscaled
        // limit of 10000 this gives 2000 tries 5 ms apart, about 10 s.
        for (int i = 0; fd < 0 && i < plat::test::scaledTimeout(10000) / 5; ++i)
        {
            fd = plat_open("/dev/vidin", O_RDWR);
            if (fd < 0)
                usleep(5000);
        }
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion ended SetUp early, and fd is then still -1.
        if (fd >= 0)
            plat_close(fd);
    }

    // Gives the status itself, 0 or an errno value, and takes n in bytes. The answer overwrites w,
    // so a caller that reuses the array must fill it again.
    int devctl(uint32_t dcmd, int32_t* w, size_t n) { return plat_devctl(fd, (int)dcmd, w, n, nullptr); }

    size_t count(const std::string& text) const
    {
        // Counts log records, not occurrences: a record holding the text twice counts once.
        size_t n = 0;
        for (auto& r : world.slog("local"))
            n += r.text.find(text) != std::string::npos;
        return n;
    }
    // Satisfied by n or more records since the start of the log. A caller that wants new ones has
    // to add the count it saw before.
    bool waitCount(const std::string& text, size_t n)
    {
        for (int i = 0; i < plat::test::scaledTimeout(10000) / 5; ++i)
        {
            if (count(text) >= n)
                return true;
            usleep(5000);
        }
        return false;
    }
    // Starts n waiting clients and waits until the driver holds them.
    void startWaiters(size_t n, const std::vector<std::string>& extra = {})
    {
        // The log keeps the lines of earlier waiters. After a first round of ten, before is 10 and
        // three more clients are awaited as 13 records; waiting for 3 would return at once.
        const size_t before = count("DevCtl wait, type 16");
        for (size_t i = 0; i < n; ++i)
        {
            std::vector<std::string> argv{"vidin_waiter"};
            argv.insert(argv.end(), extra.begin(), extra.end());
            waiters.push_back(world.spawn("local", argv));
        }
        // A failed assertion leaves only this helper; the calling test goes on.
        ASSERT_TRUE(waitCount("DevCtl wait, type 16", before + n));
    }
    // Picks up the line a client prints when its wait ends. The first number after "result" is the
    // status, 0 or an errno value such as ETIMEDOUT.
    std::string result(plat::test::Process& p)
    {
        std::string line;
        EXPECT_TRUE(p.expect("result ", &line));
        return line;
    }

    // Members are destroyed in reverse order: the waiters first, then the driver, and the
    // simulator it depends on last.
    std::unique_ptr<devsim::test::HostProcess> sim;
    std::unique_ptr<plat::test::Process> drv;
    std::vector<std::unique_ptr<plat::test::Process>> waiters;
    int fd = -1;
};

TEST_F(DevctlWorld, StatusWriteAndImmediateAnswers)
{
    // Port 1 is not a decoder and is refused; port 0 answers, with the status in the second word.
    int32_t w[2] = {1, 0};
    EXPECT_EQ(EINVAL, devctl(DEVCTL_VP_GET_STATUS, w, 8));
    w[0] = 0;
    EXPECT_EQ(0, devctl(DEVCTL_VP_GET_STATUS, w, 8));
    EXPECT_EQ(0, w[0]);
    EXPECT_EQ(0x80, w[1]);

    // With 0 as its second word the wait returns at once and clears the port word too. If it
    // blocked, nothing in this test would release it.
    int32_t mask0[2] = {2, 0};
    EXPECT_EQ(0, devctl(DEVCTL_VP_WAIT_FOR_STATUS_CHANGED, mask0, 8));
    EXPECT_EQ(0, mask0[0]);
    EXPECT_EQ(0, mask0[1]);

    int32_t twelve[3] = {0, 1, 2};
    EXPECT_EQ(EINVAL, plat_devctl(fd, (int)DEVCTL_VP_SET_HUE, twelve, 12, nullptr));

    // The write has to report all 3 bytes, the newline included. That the level was understood
    // shows only in the log.
    ASSERT_EQ(3, plat_write(fd, "v3\n", 3));
    EXPECT_TRUE(waitCount("Set verbosity level to 3", 1));
}

TEST_F(DevctlWorld, WaitersFillTheTableAndAreReleased)
{
    startWaiters(VIDIN_MAX_WAITING_CLIENTS);
    int32_t w[2] = {0, 3};
    // All places are known to be taken here, since startWaiters has seen each client logged. The
    // extra request is refused at once instead of blocking this process.
    EXPECT_EQ(EAGAIN, devctl(DEVCTL_VP_WAIT_FOR_STATUS_CHANGED, w, 8));

    int32_t rel[2] = {0, 0xFFFF};
    ASSERT_EQ(0, devctl(DEVCTL_VP_RELEASE, rel, 8));
    EXPECT_EQ(-1, rel[0]);
    EXPECT_EQ(VIDIN_MAX_WAITING_CLIENTS, rel[1]);
    for (auto& p : waiters)
        EXPECT_EQ("result 0 -1 0", result(*p));

    // Three again: RELEASE answers with their number.
    waiters.clear();
    startWaiters(3);
    // The answer left the number of released clients here, so the request word is set again.
    // rel[0] still holds -1 from that answer, and the release works with it as well.
    rel[1] = 0xFFFF;
    ASSERT_EQ(0, devctl(DEVCTL_VP_RELEASE, rel, 8));
    EXPECT_EQ(3, rel[1]);
}

TEST_F(DevctlWorld, TimedOutWaiterFreesItsEntry)
{
    startWaiters(1, {"50"});
    EXPECT_EQ("result " + std::to_string(ETIMEDOUT) + " 0 3", result(*waiters[0]));
    ASSERT_TRUE(waitCount("due to a timeout", 1));
    waiters.clear();
    // All ten slots are free again.
    startWaiters(VIDIN_MAX_WAITING_CLIENTS);
    int32_t rel[2] = {0, 0xFFFF};
    // The count would fall short of the full table if the timed-out client still held its entry.
    ASSERT_EQ(0, devctl(DEVCTL_VP_RELEASE, rel, 8));
    EXPECT_EQ(VIDIN_MAX_WAITING_CLIENTS, rel[1]);
}

TEST_F(DevctlWorld, DecoderEventReleasesWaitersPastADeadOne)
{
    startWaiters(3);
    // One of them dies while it waits.
    ASSERT_TRUE(waiters[1]->kill(SIGKILL));
    // The process must be gone before the event is sent, or the driver might still find it alive.
    waiters[1]->wait();
    EXPECT_EQ(sim->command("signal off"), "ok");
    for (size_t i : {0u, 2u})
        EXPECT_EQ("result 0 0 1", result(*waiters[i]));
    // The dead client's slot is free: ten fit.
    waiters.clear();
    startWaiters(VIDIN_MAX_WAITING_CLIENTS);
    int32_t rel[2] = {0, 0xFFFF};
    ASSERT_EQ(0, devctl(DEVCTL_VP_RELEASE, rel, 8));
    EXPECT_EQ(VIDIN_MAX_WAITING_CLIENTS, rel[1]);
}
} // namespace

namespace
{
// The example ports in-process: the decoder plug-in and the capture library
// on the models' sources.
class SetValuesTest : public VidinTest
{
protected:
    // No driver process here: the test process reads the configuration and starts the ports
    // itself. The displays and the simulator come first because the ports are started on them.
    void SetUp() override
    {
        screentest::setDisplays(world, "local", {{720, 576}});
        sim = std::make_unique<devsim::test::HostProcess>(
            world, "local", std::vector<std::string>{plat::test::World::binary("video-sim")});
        ASSERT_TRUE(sim->ready());
        g_drvVerbosity = 1;
        ASSERT_EQ(0, readConfigFile(&g_vidinConfig, exampleConfig("vidin-one.cfg").c_str()));
        g_vidinConfig.ports[1].cfg.vcap.offset = 1;
        g_vidinConfig.ports[1].cfg.vcap.offsetNTSC = 6;
        ASSERT_EQ(0, initialzeSystem(&g_vidinConfig));
    }
    // The ports hang on the global configuration and not on the fixture, so they are shut down and
    // then released by hand.
    void TearDown() override
    {
        shutdownPorts(&g_vidinConfig, 15);
        releasePorts(&g_vidinConfig);
    }
    // Only files the request in the record; nothing reaches the plug-in or the capture side until
    // setValues runs.
    int set(uint32_t dcmd, std::vector<int32_t> w)
    {
        size_t reply = 0;
        return vpDevctl(&g_vidinConfig, dcmd, w.data(), w.size() * 4, &reply);
    }
    std::string lastViewport() const
    {
        auto v = slogWith("display/windowSetViewport (1): ");
        return v.empty() ? "" : v.back();
    }

    // The last norm the capture wrapper was given ("VP<n> = <norm>").
    std::string normHanded() const
    {
        auto v = slogWith("vcap/captureSetStandard - ");
        if (v.empty())
            return "";
        // Drops what the log line has before "VP". Without that mark the whole line is returned,
        // so a failing comparison shows it.
        const size_t at = v.back().find("VP");
        return at == std::string::npos ? v.back() : v.back().substr(at);
    }

    std::unique_ptr<devsim::test::HostProcess> sim;
};

TEST_F(SetValuesTest, PictureStartOfTheStandard)
{
    struct Case
    {
        int32_t standard, mode;
        const char* viewport;
        const char* norm;
    };
    // The first two rows differ only in the mode: mode 4 halves the vertical values in whole
    // numbers, 15 to 7 and 549 to 274, and leaves 17 and 686 alone.
    for (const Case& c : {Case{8, 0, "17, 15, 686, 549", "PAL_BGHID"}, Case{8, 4, "17, 7, 686, 274", "PAL_BGHID"},
                          Case{5, 0, "0, 6, 720, 480", "NTSC_M"}})
    {
        SCOPED_TRACE(c.viewport);
        ASSERT_EQ(0, set(DEVCTL_VP_SET_MODE, {1, c.mode}));
        ASSERT_EQ(0, set(DEVCTL_VP_SET_STANDARD, {1, c.standard}));
        ASSERT_EQ(0, setValues(&g_vidinConfig));
        EXPECT_EQ(c.viewport, lastViewport());
        EXPECT_EQ(std::string("VP1 = ") + c.norm, normHanded());
        EXPECT_EQ(0u, g_vidinConfig.ports[1].pendingChanges);
    }
    // Standard 3 is stored as 0: the automatic norm, the picture start kept.
    const std::string before = lastViewport();
    ASSERT_EQ(0, set(DEVCTL_VP_SET_STANDARD, {1, 3}));
    ASSERT_EQ(0, setValues(&g_vidinConfig));
    EXPECT_EQ(before, lastViewport());
    EXPECT_EQ("VP1 = AUTO_PAL_BGHID_NTSC_J_SECAM", normHanded());
}

TEST_F(SetValuesTest, DecoderOrderAndChangesWhileCapturing)
{
    // Start-up has already logged plug-in calls; their number is kept so that they can be cut off
    // below.
    const size_t start = slogWith("simdecoder: ").size();
    // The requests are made as enable, mode, standard, source. The order expected below is another
    // one, with QENA just before the update, so it comes from setValues and not from the caller.
    ASSERT_EQ(0, set(DEVCTL_VP_ENABLE, {0, 1}));
    ASSERT_EQ(0, set(DEVCTL_VP_SET_MODE, {0, 1}));
    ASSERT_EQ(0, set(DEVCTL_VP_SET_STANDARD, {0, 8}));
    ASSERT_EQ(0, set(DEVCTL_VP_SET_SOURCE, {0, 2}));
    ASSERT_EQ(0, setValues(&g_vidinConfig));
    auto calls = slogWith("simdecoder: ");
    calls.erase(calls.begin(), calls.begin() + (long)start);
    std::vector<std::string> prefixes;
    for (auto& c : calls)
        prefixes.push_back(c.substr(0, 4));
    // Guards the iterator arithmetic below, which is undefined on fewer than five entries. Only
    // the last five calls are compared.
    ASSERT_GE(prefixes.size(), 5u);
    EXPECT_EQ((std::vector<std::string>{"QSID", "QNOR", "QDEM", "QENA", "upda"}),
              std::vector<std::string>(prefixes.end() - 5, prefixes.end()));

    // Capturing: standard, source and mode are dropped, brightness applied.
    ASSERT_EQ(0, set(DEVCTL_VP_ENABLE, {1, 1}));
    ASSERT_EQ(0, setValues(&g_vidinConfig));
    // Without a running capture the dropped requests below would prove nothing.
    ASSERT_EQ(1, g_vidinConfig.ports[1].capturing.load());
    const size_t mark = slogWith("capture-sim: ").size();
    ASSERT_EQ(0, set(DEVCTL_VP_SET_SOURCE, {1, 1}));
    ASSERT_EQ(0, set(DEVCTL_VP_SET_MODE, {1, 1}));
    ASSERT_EQ(0, set(DEVCTL_VP_SET_BRIGHTNESS, {1, 33}));
    ASSERT_EQ(0, setValues(&g_vidinConfig));
    auto cap = slogWith("capture-sim: ");
    cap.erase(cap.begin(), cap.begin() + (long)mark);
    std::vector<std::string> got;
    for (auto& c : cap)
        if (c.rfind("update", 0) != 0)
            got.push_back(c.substr(0, 4));
    EXPECT_EQ((std::vector<std::string>{"QBRI"}), got);
}
} // namespace

namespace
{
TEST_F(SetValuesTest, FailingEnableAnswersEintrAndKeepsThePortsBits)
{
    vidintest::StandIn decoder(VIDIN_SIMDECODER);
    // Makes the plug-in's enable fail. Port 0 is handled before port 1, so the brightness request
    // of port 1 is still waiting when setValues gives up.
    decoder.fail(CAPTURE_ENABLE);
    ASSERT_EQ(0, set(DEVCTL_VP_ENABLE, {0, 1}));
    ASSERT_EQ(0, set(DEVCTL_VP_SET_BRIGHTNESS, {1, 5}));
    EXPECT_EQ(EINTR, setValues(&g_vidinConfig));
    EXPECT_EQ(VP_PENDING_ENABLE, g_vidinConfig.ports[0].pendingChanges);
    // The ports after the failing one are not reached.
    EXPECT_EQ(VP_PENDING_BRIGHTNESS, g_vidinConfig.ports[1].pendingChanges);
    EXPECT_TRUE(slogHas("devctl/setValues - decoderEnable() failed"));
}
} // namespace
