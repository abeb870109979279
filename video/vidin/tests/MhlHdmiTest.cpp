// The MHL/HDMI and capture-audio devices of dev-vidin, in a world on
// video-sim with an MHL/HDMI decoder port; the test is their client.
#include "VidinFixture.hpp"

#include <vidin/DevCtl.hpp>
#include <vidin/MhlHdmi.hpp>

#include <devsim/test/Host.hpp>
#include <plat/fd.h>
#include <plat/neutrino.h>
#include <screen/test/ScreenTestkit.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace
{
using vidintest::VidinTest;

// Acts as a client of the two device nodes of a running dev-vidin: the simulator is told to set
// values or raise events, and the devctl answers, pulses and log lines are compared. Observers are
// registered with a connection to the test's own channel, so events come back to this process as
// pulses. The log also shows what the plug-in was handed and which event mask was registered with
// it. The last test adds /dev/vidin and follows the receiver's picture size into the capture
// window.
const char kHdmi[] = "/dev/capture-mhl-hdmi";
const char kAudio[] = "/dev/captureaudio";

// A devctl with its payload sent whatever the code's direction bits say (the
// property-code commands): the status, or the errno.
int devctlTo(int fd, uint32_t dcmd, const void* data, size_t n)
{
    plat_io_devctl_t m;
    std::memset(&m, 0, sizeof m);
    m.type = PLAT_IO_DEVCTL;
    m.dcmd = (int32_t)dcmd;
    m.nbytes = (uint32_t)n;
    plat_iov_t s[2], r[1];
    PLAT_SETIOV(&s[0], &m, sizeof m);
    PLAT_SETIOV(&s[1], data, n);
    plat_io_devctl_reply_t rep;
    PLAT_SETIOV(&r[0], &rep, sizeof rep);
    // Without payload only the header part is sent. The reply has room for its header alone, so
    // answer data is not fetched here.
    return plat_msg_sendv(fd, s, n ? 2 : 1, r, 1) == -1 ? errno : 0;
}

// Each test gets its own simulator, driver and pair of descriptors. Only the first node is polled
// for; the second is opened once, which relies on the driver serving both by then.
class MhlWorld : public VidinTest
{
protected:
    void SetUp() override
    {
        sim = std::make_unique<devsim::test::HostProcess>(
            world, "local", std::vector<std::string>{plat::test::World::binary("video-sim")});
        ASSERT_TRUE(sim->ready());
        drv = world.spawn("local", {"dev-vidin", "-vv", "-c", exampleConfig("vidin-mhl.cfg")});
        hdmi = openWhenServed(kHdmi);
        ASSERT_GE(hdmi, 0);
        audio = plat_open(kAudio, O_RDWR);
        ASSERT_GE(audio, 0);
        chid = plat_channel_create(0);
        // A connection from this process to its own channel. Its id goes into each observer
        // request, and what the driver sends through it is collected by pulses.
        coid = plat_connect_attach(0, getpid(), chid, PLAT_NTO_SIDE_CHANNEL, 0);
        ASSERT_GE(coid, 0);
    }
    void TearDown() override
    {
        plat_close(hdmi);
        plat_close(audio);
        plat_connect_detach(coid);
        plat_channel_destroy(chid);
        // drv is still null if SetUp stopped before the spawn. The driver is ended and waited for
        // here, before the simulator goes away with the members.
        if (drv)
        {
            drv->kill(SIGTERM);
            drv->wait();
        }
    }
    int openWhenServed(const char* path)
    {
        for (int i = 0; i < plat::test::scaledTimeout(10000) / 5; ++i)
        {
            int fd = plat_open(path, O_RDWR);
            if (fd >= 0)
                return fd;
            usleep(5000);
        }
        return -1;
    }
    // Looks at the log once and does not wait, for callers that have already seen a later record.
    bool waitSlogNow(const std::string& text) { return slogCount(text) > 0; }
    size_t slogCount(const std::string& text)
    {
        size_t n = 0;
        for (auto& r : world.slog("local"))
            n += r.text.find(text) != std::string::npos;
        return n;
    }
    bool waitSlog(const std::string& text, size_t count = 1)
    {
        for (int i = 0; i < plat::test::scaledTimeout(10000) / 5; ++i)
        {
            if (slogCount(text) >= count)
                return true;
            usleep(5000);
        }
        return false;
    }
    // A mask of 0 removes one entry with the same code that was registered through the same
    // descriptor; any other mask used here adds one. Returns 0 or an errno value.
    int observe(int fd, uint32_t dcmd, int32_t code, uint32_t mask)
    {
        MhlObserverRequest req{coid, code, mask};
        return plat_devctl(fd, (int)dcmd, &req, sizeof req, nullptr);
    }
    // The next n pulses (code, value), in arrival order.
    std::vector<std::pair<int, uint32_t>> pulses(size_t n)
    {
        std::vector<std::pair<int, uint32_t>> got;
        while (got.size() < n)
        {
            const uint64_t ns = (uint64_t)plat::test::scaledTimeout(5000) * 1000000ull;
            // The timeout covers just the next blocking call, so it is armed again for each
            // receive. 5000 ms times 1000000 is 5 s in nanoseconds.
            plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_RECEIVE, nullptr, &ns, nullptr);
            struct plat_pulse p;
            // A timeout ends the collection with fewer than n entries, so a missing pulse shows as
            // a failed comparison and not as a hang.
            if (plat_msg_receive_pulse(chid, &p, sizeof p, nullptr) != 0)
                break;
            got.emplace_back(p.code, (uint32_t)p.value.sival_int);
        }
        return got;
    }
    // The mask of the plug-in's last event registration.
    std::string lastRegistration()
    {
        auto calls = slogWith("simdecoder: NREV ");
        return calls.empty() ? "" : calls.back().substr(calls.back().find("mask="));
    }

    std::unique_ptr<devsim::test::HostProcess> sim;
    std::unique_ptr<plat::test::Process> drv;
    int hdmi = -1, audio = -1, chid = -1, coid = -1;
};

TEST_F(MhlWorld, CommandsOnBothPaths)
{
    ASSERT_EQ(sim->command("hdmi audio channels 6"), "ok");
    ASSERT_EQ(sim->command("hdmi audio status 1 2 3 4 5"), "ok");
    ASSERT_EQ(sim->command("hdmi audio acr 6144 74250"), "ok");
    ASSERT_EQ(sim->command("hdmi audio infoframe 0102030405060708090a0b0c0d0e0f101112131415161718"), "ok");
    // The table below expects 3 as the answer to this 4, so the number is not passed on unchanged.
    ASSERT_EQ(sim->command("hdmi devtype 4"), "ok");
    struct Case
    {
        uint32_t dcmd;
        std::vector<uint32_t> words; // "to" payload
        int rc;
        std::vector<uint8_t> reply; // "from" bytes expected
    };
    // Replies are compared byte by byte, lowest byte first: 6144 is 0x1800 and becomes 00 18 00
    // 00.
    auto le = [](uint32_t v) {
        return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    };
    // The word holds 1920 from bit 15, 1080 from bit 3 and a 1 in bit 0: 62914560 + 8640 + 1 =
    // 62923201.
    const uint32_t status = (1920u << 15) | (1080u << 3) | 1u;
    // The frame set above counts up from 1, so each value tells which byte it was. Apart from the
    // first two, a byte moves up by 16: reply byte 20 expects 1 + 20 - 16 = 5, the fifth one sent.
    // Bytes not filled in here must come back as 0.
    std::vector<uint8_t> info(44, 0);
    info[0] = 1;
    info[1] = 2;
    for (int i : {20, 21, 22, 23})
        info[i] = uint8_t(1 + i - 16);
    info[24] = 9;
    for (int i = 28; i < 36; ++i)
        info[i] = uint8_t(1 + i - 16);
    info[36] = 21;
    info[38] = 23;
    std::vector<uint8_t> acr = le(6144), cts = le(74250);
    acr.insert(acr.end(), cts.begin(), cts.end());
    const Case cases[] = {
        {DCMD_CAPTUREAUDIO_ENABLE, {1}, 0, {}},
        {DCMD_CAPTUREAUDIO_GET_AUDIO_ENABLE, {}, 0, le(1)},
        {DCMD_CAPTUREAUDIO_SET_MUTE_EVENT_MASK, {1}, ENOENT, {}},
        {DCMD_CAPTUREAUDIO_GET_AUDIO_CHANNEL_COUNT, {}, 0, le(6)},
        {DCMD_CAPTUREAUDIO_GET_CHANNEL_STATUS_DATA, {}, 0, {1, 2, 3, 4, 5}},
        {DCMD_CAPTUREAUDIO_GET_INFO_FRAME, {}, 0, info},
        {DCMD_CAPTUREAUDIO_GET_PLL_LOCKED_STATUS, {}, 0, le(0)},
        {DCMD_CAPTUREAUDIO_SET_DPLL_AUDIO_MCLK_OUT, {7}, 0, {}},
        {DCMD_MHL_HDMI_IS_CABLE_CONNECTED, {}, 0, le(1)},
        {DCMD_MHL_HDMI_GET_STATUS, {}, 0, le(status)},
        {DCMD_MHL_HDMI_SEND_CEC_COMMAND, {0x44}, 0, {}},
        {DCMD_MHL_HDMI_GET_CEC_DECK_STATUS, {}, ENOENT, {}},
        {DCMD_MHL_HDMI_GET_RESULT, {}, ENOENT, {}},
        {DCMD_MHL_HDMI_DV_SEND_MSC_RCP_COMMAND, {1, 0x41}, 0, {}},
        {DCMD_MHL_HDMI_DV_SEND_MSC_RCP_COMMAND, {2, 0xC1}, 0, {}},
        {DCMD_MHL_HDMI_GET_DEVICE_TYPE, {}, 0, le(3)},
        {CAPTURE_PROPERTY_PXROXA_AUDIO_GET_ACR_INFO_CMD, {}, 0, acr},
        {0x40040599, {}, EINVAL, {}},
        {0x80040599, {1}, EINVAL, {}},
    };
    // Each node accepts the commands of both, so the whole table runs twice, and the plug-in calls
    // checked at the end are expected twice as well.
    for (int fd : {hdmi, audio})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << (fd == hdmi ? kHdmi : kAudio) << " " << std::hex << c.dcmd);
            // The code's direction bit splits the rows: those that send data have no reply to
            // compare.
            if (c.dcmd & PLAT_DEVDIR_TO)
            {
                std::vector<uint32_t> w = c.words;
                EXPECT_EQ(plat_devctl(fd, (int)c.dcmd, w.data(), w.size() * 4, nullptr), c.rc);
                continue;
            }
            // Sized from the code itself, or 8 bytes where the low six bits of that size are 0.
            // The 0xEE filling exposes reply bytes the driver did not write.
            std::vector<uint8_t> buf(PLAT_DEVCTL_DATA_SIZE(c.dcmd) & 0x3F ? PLAT_DEVCTL_DATA_SIZE(c.dcmd) : 8, 0xEE);
            // This code is a property code and its bits give no usable length; the reply is two
            // words.
            if (c.dcmd == CAPTURE_PROPERTY_PXROXA_AUDIO_GET_ACR_INFO_CMD)
                buf.assign(8, 0xEE);
            EXPECT_EQ(plat_devctl(fd, (int)c.dcmd, buf.data(), buf.size(), nullptr), c.rc);
            if (c.rc == 0)
            {
                EXPECT_EQ(buf, c.reply);
            }
        }
    // The commands whose code is a property code, with their payload sent.
    const uint32_t unmute = 3;
    uint8_t mute[9] = {};
    const uint32_t muteWords[2] = {5, 250};
    std::memcpy(mute, muteWords, 8);
    // The payload is two words and a single byte, 9 bytes in all, logged by the plug-in as "NAMC 5
    // 250 2".
    mute[8] = 2;
    for (int fd : {hdmi, audio})
    {
        EXPECT_EQ(devctlTo(fd, CAPTURE_PROPERTY_PXROXA_AUDIO_MANUAL_UNMUTE_CMD, &unmute, 4), 0);
        EXPECT_EQ(devctlTo(fd, CAPTURE_PROPERTY_PXROXA_AUDIO_MUTE_CONFIG_CMD, mute, 9), 0);
        // Short payloads are refused, never read past.
        EXPECT_EQ(devctlTo(fd, CAPTURE_PROPERTY_PXROXA_AUDIO_MUTE_CONFIG_CMD, mute, 8), EINVAL);
        // Half of the one word that the table sends with this command; the next line sends one
        // word of two.
        EXPECT_EQ(devctlTo(fd, DCMD_CAPTUREAUDIO_ENABLE, &unmute, 2), EINVAL);
        EXPECT_EQ(devctlTo(fd, DCMD_MHL_HDMI_DV_SEND_MSC_RCP_COMMAND, muteWords, 4), EINVAL);
    }
    // What the plug-in was handed, in order, from both paths.
    std::vector<std::string> sets;
    // Keeps just the calls that hand something to the plug-in; its queries and registrations would
    // blur the order.
    for (auto& c : slogWith("simdecoder: "))
        if (c.rfind("MSCC", 0) == 0 || c.rfind("NSMC", 0) == 0 || c.rfind("NAMU", 0) == 0 || c.rfind("NAMC", 0) == 0 ||
            c.rfind("CECC", 0) == 0 || c.rfind("NAEN", 0) == 0)
            sets.push_back(c);
    // 68 is the 0x44 of the table. The two MSCC calls show bit 7 changed by the first word: 1 with
    // 0x41 arrives as 0xC1, which is 193, and 2 with 0xC1 arrives as 0x41, which is 65.
    std::vector<std::string> once = {"NAEN 1", "NSMC 0", "CECC 68", "MSCC 1 193", "MSCC 2 65"};
    std::vector<std::string> want = once;
    want.insert(want.end(), once.begin(), once.end());
    want.insert(want.end(), {"NAMU 3", "NAMC 5 250 2", "NAMU 3", "NAMC 5 250 2"});
    std::vector<std::string> got = sets;
    // The refused short payloads have to be absent too: an extra NAEN, NAMC or MSCC would break
    // the equality.
    EXPECT_EQ(got, want);
}

TEST_F(MhlWorld, ObserverListsAreBoundedAndKeepTheMask)
{
    // The driver's own entry takes one HDMI place.
    for (int i = 0; i < 14; ++i)
        ASSERT_EQ(observe(hdmi, DCMD_MHL_HDMI_SET_EVENT_OBSERVER, 10, 1), 0) << i;
    // Equal requests are not merged: fourteen identical ones and the driver's entry fill the 15
    // places.
    EXPECT_EQ(observe(hdmi, DCMD_MHL_HDMI_SET_EVENT_OBSERVER, 10, 1), EBUSY);
    EXPECT_TRUE(waitSlog("was rejected! 15 clients are registered already!"));
    for (int i = 0; i < 15; ++i)
        ASSERT_EQ(observe(audio, DCMD_CAPTUREAUDIO_SET_EVENT_OBSERVER, 20, 0x3FFF), 0) << i;
    EXPECT_EQ(observe(audio, DCMD_CAPTUREAUDIO_SET_EVENT_OBSERVER, 20, 1), EBUSY);
    EXPECT_TRUE(waitSlog("DCMD_CAPTUREAUDIO_SET_EVENT_OBSERVER was rejected! 15 clients are registered already!"));
    // The log prints the mask as a signed number, hence the cast: 0xE02678F3 reads -534349581.
    EXPECT_EQ(lastRegistration(), "mask=" + std::to_string((int32_t)0xE02678F3u));

    // A removal that matches nothing: other code, other connection.
    EXPECT_EQ(observe(hdmi, DCMD_MHL_HDMI_SET_EVENT_OBSERVER, 11, 0), EINVAL);
    EXPECT_EQ(observe(audio, DCMD_MHL_HDMI_SET_EVENT_OBSERVER, 10, 0), EINVAL);
    // Still full, so the two failed removals took nothing out.
    EXPECT_EQ(observe(hdmi, DCMD_MHL_HDMI_SET_EVENT_OBSERVER, 10, 1), EBUSY);
    // Freeing one makes room again.
    EXPECT_EQ(observe(hdmi, DCMD_MHL_HDMI_SET_EVENT_OBSERVER, 10, 0), 0);
    EXPECT_EQ(observe(hdmi, DCMD_MHL_HDMI_SET_EVENT_OBSERVER, 10, 2), 0);
    const std::string full = lastRegistration();
    // The observer with mask 2 added 0x80000 to the registered events, the same bit that the next
    // test sees delivered as 2.
    EXPECT_EQ(full, "mask=" + std::to_string((int32_t)0xE02E78F3u));

    // Thirteen of these entries have mask 1 and one has mask 2; a removal does not look at the
    // stored mask. The driver's own entry stays out of reach, so the call after the loop finds
    // nothing.
    for (int i = 0; i < 14; ++i)
        ASSERT_EQ(observe(hdmi, DCMD_MHL_HDMI_SET_EVENT_OBSERVER, 10, 0), 0) << i;
    EXPECT_EQ(observe(hdmi, DCMD_MHL_HDMI_SET_EVENT_OBSERVER, 10, 0), EINVAL);
    for (int i = 0; i < 15; ++i)
        ASSERT_EQ(observe(audio, DCMD_CAPTUREAUDIO_SET_EVENT_OBSERVER, 20, 0), 0) << i;
    // Removing the observers does not narrow the mask at the plug-in.
    EXPECT_EQ(lastRegistration(), full);
}

TEST_F(MhlWorld, EventsReachTheirObservers)
{
    // The observers are registered across the nodes on purpose: 12 watches HDMI events through the
    // audio node and 20 watches audio events through the HDMI node.
    ASSERT_EQ(observe(hdmi, DCMD_MHL_HDMI_SET_EVENT_OBSERVER, 10, 1), 0);
    ASSERT_EQ(observe(hdmi, DCMD_MHL_HDMI_SET_EVENT_OBSERVER, 11, 2), 0);
    ASSERT_EQ(observe(audio, DCMD_MHL_HDMI_SET_EVENT_OBSERVER, 12, 3), 0);
    ASSERT_EQ(observe(hdmi, DCMD_CAPTUREAUDIO_SET_EVENT_OBSERVER, 20, 0x2001), 0);
    using P = std::pair<int, uint32_t>;
    struct Case
    {
        const char* event;
        std::vector<P> want;
    } cases[] = {
        {"0x80000", {{11, 2}, {12, 2}}},
        {"1", {{10, 1}, {12, 1}}},
        {"2", {{10, 1}, {12, 1}}},
        {"3", {{10, 1}, {12, 1}}},
        {"0x80001", {{10, 1}, {11, 2}, {12, 3}}},
        {"0x880", {{20, 0x2001}}},
        {"0x80", {{20, 0x2000}}},
    };
    // Each event's pulses before the next event's: an extra pulse would take
    // the place of an expected one.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.event);
        ASSERT_EQ(sim->command(std::string("hdmi event ") + c.event), "ok");
        auto got = pulses(c.want.size());
        // The order among the observers is not part of the check, so the pulses are sorted by
        // code.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.want);
    }

    // A closed connection takes all of its entries, duplicates included.
    int other = plat_open(kAudio, O_RDWR);
    ASSERT_GE(other, 0);
    ASSERT_EQ(observe(other, DCMD_MHL_HDMI_SET_EVENT_OBSERVER, 13, 3), 0);
    ASSERT_EQ(observe(other, DCMD_MHL_HDMI_SET_EVENT_OBSERVER, 13, 3), 0);
    ASSERT_EQ(observe(other, DCMD_CAPTUREAUDIO_SET_EVENT_OBSERVER, 13, 0x2000), 0);
    plat_close(other);
    // Two HDMI entries and one audio entry were made through the closed descriptor. Their removal
    // is awaited before the next event, which might otherwise still reach code 13.
    EXPECT_TRUE(waitSlog("from hdmi observer list", 2));
    EXPECT_TRUE(waitSlog("from audio observer list", 1));
    // Combines 0x80000, 0x80 and 1, so all four remaining observers get a pulse and code 13 must
    // not appear.
    ASSERT_EQ(sim->command("hdmi event 0x80081"), "ok");
    auto got = pulses(4);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<P>{{10, 1}, {11, 2}, {12, 3}, {20, 0x2000}}));
    // The places are free again: 11 more fit beside the three of this test and the driver's.
    for (int i = 0; i < 11; ++i)
        ASSERT_EQ(observe(hdmi, DCMD_MHL_HDMI_SET_EVENT_OBSERVER, 14, 1), 0) << i;
    EXPECT_EQ(observe(hdmi, DCMD_MHL_HDMI_SET_EVENT_OBSERVER, 14, 1), EBUSY);
}

// A device-status event gives a capturing port without a viewport the
// receiver's picture size; a set viewport stays.
TEST_F(MhlWorld, PictureSizeFromTheReceiver)
{
    int vidin = plat_open("/dev/vidin", O_RDWR);
    ASSERT_GE(vidin, 0);
    for (int32_t port : {0, 1})
    {
        int32_t en[2] = {port, 1};
        ASSERT_EQ(plat_devctl(vidin, (int)DEVCTL_VP_ENABLE, en, sizeof en, nullptr), 0);
    }
    int32_t none = 0;
    // The enables above were only stored; this command has the driver apply them.
    ASSERT_EQ(plat_devctl(vidin, (int)DEVCTL_UPDATE, &none, sizeof none, nullptr), 0);
    ASSERT_EQ(sim->command("hdmi size 1280 720"), "ok");
    const std::string received = "MHL_HDMI_EVENT_DEV_STATUS event received(decoder VP: 0, capture VP: 1)";
    const std::string taken = "Get from decoder with idx 0 - (1280x720).";
    // Until the port captures, the event finds it idle: one event at a time.
    bool got = false;
    // Capturing starts some time after the update, so events are repeated until one finds the port
    // running. Round n waits for the nth received record, so a record of an earlier round cannot
    // pass for this one.
    for (size_t n = 1; !got && n <= 200; ++n)
    {
        ASSERT_EQ(sim->command("hdmi event 1"), "ok");
        ASSERT_TRUE(waitSlog(received, n));
        got = waitSlogNow(taken);
    }
    ASSERT_TRUE(got);
    // The window's source viewport takes the picture size.
    auto viewport = [](int w, int h)
    {
        // False as long as the window does not exist, so the loop below also waits for its
        // creation.
        screeninspect::WindowInfo info;
        return screentest::findWindow("2", info) && info.sourceSize[0] == w && info.sourceSize[1] == h;
    };
    bool sized = false;
    // The assignment inside the condition keeps the result for the check after the loop and skips
    // the sleep once the size is right.
    for (int i = 0; !sized && i < plat::test::scaledTimeout(10000) / 5; ++i)
        if (!(sized = viewport(1280, 720)))
            usleep(5000);
    EXPECT_TRUE(sized);

    // Port 1, position 0, 0 and size 640 x 480: from here on the port has a viewport of its own.
    int32_t vp[5] = {1, 0, 0, 640, 480};
    ASSERT_EQ(plat_devctl(vidin, (int)DEVCTL_VP_SET_INPUT_VIEWPORT, vp, sizeof vp, nullptr), 0);
    ASSERT_EQ(plat_devctl(vidin, (int)DEVCTL_UPDATE, &none, sizeof none, nullptr), 0);
    // Both counts include the records from above. The three events below must raise the received
    // count by three and leave the taken count as it is.
    const size_t before = slogCount(taken), seen = slogCount(received);
    // One event at a time (the plug-in sends the last of quick ones); each
    // event's handling follows the whole one before it.
    for (size_t i = 1; i <= 3; ++i)
    {
        ASSERT_EQ(sim->command("hdmi event 1"), "ok");
        ASSERT_TRUE(waitSlog(received, seen + i));
    }
    EXPECT_EQ(slogCount(taken), before);
    // The window shows the requested size and not the receiver's 1280 x 720.
    EXPECT_TRUE(viewport(640, 480));
    plat_close(vidin);
}
} // namespace
