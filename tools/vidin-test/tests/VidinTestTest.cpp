// vidin-test as a process: the records it sends, against a device that
// keeps them, and its status, waiting and refused requests against dev-vidin
// on the video models.
#include <devsim/Board.hpp>
#include <devsim/DevctlDevice.hpp>
#include <devsim/test/Host.hpp>
#include <toolstest/RunTool.hpp>

#include <plat/fd.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using plat::test::World;
using toolstest::ToolRun;

const char kHelpHead[] = "\n\nVidin Testapplication Version: 2.0\n\nControlling video features";

std::string hex(const devsim::Bytes& b)
{
    std::string s;
    char t[3];
    for (uint8_t c : b)
    {
        std::snprintf(t, sizeof t, "%02x", c);
        s += t;
    }
    return s;
}

// Every code the tool can send.
const uint32_t kCodes[] = {0x80080500, 0x80080501, 0x80080502, 0x80080503, 0x80080504, 0x80080505,
                           0xC0080506, 0x80040507, 0x80140509, 0x800C050A, 0x8008050B, 0x8008050C,
                           0x8008050D, 0xC008050E, 0xC008050F, 0xC0080510, 0xC0080511, 0xC0080512};

class VidinTestTool : public ::testing::Test
{
protected:
    VidinTestTool() { world.enter(); }

    ToolRun run(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {World::binary("vidin-test")};
        argv.insert(argv.end(), args.begin(), args.end());
        return toolstest::runTool(world.dir(), argv);
    }

    World world;
};

// The recording devices "/dev/vidin" and "/dev/nvidin", answering every code.
class VidinTestRecording : public VidinTestTool
{
protected:
    void SetUp() override
    {
        board.reset(new devsim::Board("vidin"));
        for (const char* path : {"/dev/vidin", "/dev/nvidin"})
        {
            auto& d = board->emplace<devsim::DevctlDevice>(path);
            for (uint32_t c : kCodes)
                d.answer(c, (c & 0x40000000u) ? devsim::Bytes(8, 0) : devsim::Bytes());
            devices[path] = &d;
        }
        ASSERT_EQ(board->start(), 0);
    }
    // "PATH CODE HEX" of every record received, in code order.
    std::vector<std::string> records()
    {
        std::vector<std::string> out;
        for (auto& d : devices)
            for (uint32_t c : kCodes)
                for (auto& b : d.second->received(c))
                {
                    char code[16];
                    std::snprintf(code, sizeof code, "%08X", c);
                    out.push_back(d.first + " " + code + " " + hex(b));
                }
        return out;
    }

    std::unique_ptr<devsim::Board> board;
    std::map<std::string, devsim::DevctlDevice*> devices;
};

TEST_F(VidinTestRecording, OptionsSendTheirRecords)
{
    const std::string dim480 = "00000000d0020000e0010000", dim576 = "00000000d002000040020000";
    const std::string ok = " Replied (EOK) : (no data reply)\n";
    struct Case
    {
        std::vector<std::string> args;
        int status;
        std::string out; // whole, or its start when prefixOnly
        std::vector<std::string> records;
        bool prefixOnly;
    } cases[] = {
        {{"-p", "2", "-b", "10"},
         0,
         "set VP: 2 \nDEVCTL_VP_SET_BRIGHTNESS VP_2 \nDEVCTL_VP_SET_BRIGHTNESS" + ok + "All done \n\n",
         {"/dev/vidin 80080502 020000000a000000"},
         false},
        {{"-t", "0"}, 0, "DevCtrl-Timeout set : 1000 msec \nAll done \n\n", {}, false},
        {{"-n", "NTSC_M"},
         0,
         "set standard: VP_STANDARD_NTSC_M\nDEVCTL_VP_SET_STANDARD VP_0 \nDEVCTL_VP_SET_STANDARD" + ok +
             "DEVCTL_VP_SET_INPUT_DIMENSION VP_0 \nTo width: 720, Height: 480 \nDEVCTL_VP_SET_INPUT_DIMENSION" + ok +
             "DEVCTL_VP_SET_INPUT_VIEWPORT VP_0 \nTo x: 0 y: 0 width: 720 height: 480 \n"
             "DEVCTL_VP_SET_INPUT_VIEWPORT" +
             ok + "All done \n\n",
         {"/dev/vidin 80080500 0000000005000000", "/dev/vidin 80140509 000000000000000000000000d0020000e0010000",
          "/dev/vidin 800C050A " + dim480},
         false},
        {{"-p", "1", "-n", "PAL_M"},
         0,
         "set VP: 1 \nset standard: VP_STANDARD_PAL_M\n",
         {"/dev/vidin 80080500 010000000a000000", "/dev/vidin 80140509 010000000000000000000000d002000040020000",
          "/dev/vidin 800C050A 01000000d002000040020000"},
         true},
        {{"-d", "xi1=20,yi1=20,xi2=720,yi2=576"},
         0,
         "DEVCTL_VP_SET_INPUT_DIMENSION VP_0 \nTo width: 720, Height: 576 \n",
         {"/dev/vidin 80140509 000000001400000014000000bc0200002c020000", "/dev/vidin 800C050A " + dim576},
         true},
        {{"-n", "NTSC_M", "-d", "xi1=20,yi1=20,xi2=720,yi2=576"},
         0,
         "set standard: VP_STANDARD_NTSC_M\n",
         {"/dev/vidin 80080500 0000000005000000", "/dev/vidin 80140509 000000000000000000000000d0020000e0010000",
          "/dev/vidin 80140509 000000001400000014000000bc0200002c020000", "/dev/vidin 800C050A " + dim480,
          "/dev/vidin 800C050A " + dim480},
         true},
        {{"-d", "xi1"}, 1, "", {}, false},
        {{"-b", "1", "-d", "x1=5"},
         1,
         "DEVCTL_VP_SET_BRIGHTNESS VP_0 \nDEVCTL_VP_SET_BRIGHTNESS" + ok + "Error: invalid viewport \n",
         {"/dev/vidin 80080502 0000000001000000"},
         false},
        {{"-n", "RGB"}, 1, "Error: invalid standard\n", {}, false},
        {{"-m", "RGB"},
         0,
         "RGB \nDEVCTL_VP_SET_MODE VP_0 \nDEVCTL_VP_SET_MODE" + ok + "All done \n\n",
         {"/dev/vidin 8008050C 0000000002000000"},
         false},
        {{"-m", "FAST"}, 1, "Error: unknown mode \n", {}, false},
        {{"-u"},
         0,
         "DEVCTL_UPDATE VP_-1 \nDEVCTL_UPDATE" + ok + "All done \n\n",
         {"/dev/vidin 80040507 00000000"},
         false},
        {{"-b", "-128"}, 0, "", {"/dev/vidin 80080502 0000000080ffffff"}, true},
        // A request without a value of its own carries the last one's.
        {{"-c", "0x11", "-S"},
         0,
         "",
         {"/dev/vidin 80080503 0000000011000000", "/dev/vidin C0080506 0000000011000000"},
         true},
        {{"-b", "1", "-N", "-s", "3"},
         0,
         "New Target_device : /dev/nvidin \nDEVCTL_VP_SET_BRIGHTNESS VP_0 \n",
         {"/dev/nvidin 80080501 0000000003000000", "/dev/nvidin 80080502 0000000001000000"},
         true},
        {{"-A", "1"}, 1, "", {}, false},
        {{"-b"}, 1, "", {}, false},
    };
    for (auto& c : cases)
    {
        std::string name;
        for (auto& a : c.args)
            name += a + " ";
        SCOPED_TRACE(name);
        SetUp();
        ToolRun r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        if (c.prefixOnly)
            EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << r.out;
        else
            EXPECT_EQ(r.out, c.out);
        if (c.status == 1)
            EXPECT_EQ(r.err.find(kHelpHead), r.err.find("\n\nVidin")) << r.err;
        else
            EXPECT_EQ(r.err.find("Vidin Testapplication"), std::string::npos) << r.err;
        EXPECT_EQ(records(), c.records);
    }
}

TEST_F(VidinTestRecording, StatusWordsAreDecoded)
{
    struct Case
    {
        uint32_t word;
        const char* line;
    } cases[] = {
        {0x80, "VP NOT READY \n"},
        {0xF0, "VP NOT READY \n"},
        {0x130, "SYNC_LOCKED COLOR_DETECTED 60Hz NTSC_M WSS : 0  ASPECT_RATIO_4_3 \n"},
        {0x0400F010, "SYNC_LOCKED 50Hz PAL_B/G/H/I/D WSS : F  \n"},
        {0x0000F000, "50Hz NTSC_M WSS : F  \n"},
        {0x0F003220, "COLOR_DETECTED WSS : 3  \n"},
        {0x07000100, "60Hz SECAM_525 WSS : 0  \n"},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.word);
        devsim::Bytes w = {
            0, 0, 0, 0, uint8_t(c.word), uint8_t(c.word >> 8), uint8_t(c.word >> 16), uint8_t(c.word >> 24)};
        devices["/dev/vidin"]->answer(0xC0080506, w);
        ToolRun r = run({"-S"});
        EXPECT_EQ(r.status, 0);
        char reply[64];
        std::snprintf(reply, sizeof reply, "DEVCTL_VP_GET_STATUS Replied (EOK) VP_0 : 0x%08x\n", c.word);
        EXPECT_EQ(r.out, std::string("DEVCTL_VP_GET_STATUS VP_0 \n") + reply + c.line + "All done \n\n");
    }
}

TEST_F(VidinTestRecording, HelpWithoutArgumentsOrForHelp)
{
    const std::string log = devsim::test::logPath(world, "local", "vidin");
    for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"-b", "1", "--help"}})
    {
        const size_t before = devsim::test::logTexts(log).size();
        ToolRun r = run(args);
        // Not even an open reaches the device.
        EXPECT_EQ(devsim::test::logTexts(log).size(), before);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(kHelpHead, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("You get the number of unblocked messages in the message reply \n\n"), std::string::npos);
        EXPECT_EQ(records(), std::vector<std::string>{});
    }
    const size_t before = devsim::test::logTexts(log).size();
    EXPECT_EQ(run({"-u"}).status, 0);
    EXPECT_GT(devsim::test::logTexts(log).size(), before);
}

TEST_F(VidinTestTool, MissingDeviceIsReportedTwice)
{
    ToolRun r = run({"-S"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "open faild to target_appl. :: No such file or directory\n"
                     "/dev/vidin: No such file or directory\n");
}

// dev-vidin on video-sim: a decoder port 0 and its capture port 1.
class VidinTestOnDriver : public VidinTestTool
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        sim.reset(new devsim::test::HostProcess(world, "local", {World::binary("video-sim")}));
        ASSERT_TRUE(sim->ready());
    }
    std::string lib(const std::string& path)
    {
        const std::string dir = world.dir() + "/lib";
        mkdir(dir.c_str(), 0755);
        const std::string link = dir + path.substr(path.rfind('/'));
        symlink(path.c_str(), link.c_str());
        return link;
    }
    // The example configuration on this build's model libraries.
    std::string config(const std::string& device)
    {
        std::ifstream in(std::string(VIDIN_ETC) + "/vidin-one.cfg");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        lib(VIDIN_CAPTURE_SIM);
        lib(VIDIN_SIMDECODER);
        for (size_t p; (p = text.find("@LIBDIR@")) != std::string::npos;)
            text.replace(p, 8, world.dir() + "/lib");
        const std::string path = world.dir() + "/" + device.substr(device.rfind('/') + 1) + ".cfg";
        std::ofstream(path) << "deviceName=" << device << "\n" << text;
        return path;
    }
    std::unique_ptr<plat::test::Process> driver(const std::string& device = "/dev/vidin")
    {
        auto p = world.spawn("local", {"dev-vidin", "-v", "-c", config(device)});
        for (int i = 0; i < plat::test::scaledTimeout(10000) / 5; ++i)
        {
            const int fd = plat_open(device.c_str(), O_RDONLY);
            if (fd >= 0)
            {
                plat_close(fd);
                return p;
            }
            usleep(5000);
        }
        ADD_FAILURE() << device << " not served";
        return p;
    }
    int slogCount(const std::string& text) const
    {
        int n = 0;
        for (auto& r : world.slog("local"))
            n += r.text.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    bool waitSlog(const std::string& text, int n = 1) const
    {
        for (int i = 0; i < plat::test::scaledTimeout(10000) / 5; ++i)
        {
            if (slogCount(text) >= n)
                return true;
            usleep(5000);
        }
        return false;
    }

    std::unique_ptr<devsim::test::HostProcess> sim;
};

TEST_F(VidinTestOnDriver, StatusOfThePortBeforeAndAfterItIsEnabled)
{
    auto drv = driver();
    ToolRun r = run({"-p", "0", "-S"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "set VP: 0 \nDEVCTL_VP_GET_STATUS VP_0 \nDEVCTL_VP_GET_STATUS Replied (EOK) VP_0 : 0x00000080\n"
                     "VP NOT READY \nAll done \n\n");

    ASSERT_EQ(sim->command("norm NTSC"), "ok");
    ASSERT_EQ(sim->command("signal on"), "ok");
    r = run({"-p", "0", "-g", "1", "-p", "1", "-g", "1", "-u", "-p", "0", "-S"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("DEVCTL_VP_GET_STATUS Replied (EOK) VP_0 : 0x00000130\n"
                         "SYNC_LOCKED COLOR_DETECTED 60Hz NTSC_M WSS : 0  ASPECT_RATIO_4_3 \nAll done \n\n"),
              std::string::npos)
        << r.out;
    // A status word of a port that is no decoder is refused.
    r = run({"-p", "1", "-S"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("DEVCTL_VP_GET_STATUS Replied (EINVAL)\nAll done"), std::string::npos) << r.out;
}

TEST_F(VidinTestOnDriver, WaitTimesOutAndReleaseAnswersTheWaiter)
{
    auto drv = driver();
    ToolRun r = run({"-t", "100", "-f", "0x10"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "DevCtrl-Timeout set : 100 msec \nDEVCTL_VP_WAIT_FOR_STATUS_CHANGED\n"
                     "DEVCTL_VP_WAIT_FOR_STATUS_CHANGED Replied (ETIMEDOUT)\nAll done \n\n");

    // The timed-out request is still in the driver's table: release it first.
    run({"-r", "0xffff"});
    const int before = slogCount("DevCtl wait, type 16");
    auto waiter = world.spawn("local", {World::binary("vidin-test"), "-t", "10000", "-f", "0x10"});
    ASSERT_TRUE(waitSlog("DevCtl wait, type 16", before + 1));
    r = run({"-r", "0xffff"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "DEVCTL_VP_RELEASE VP_0 \nDEVCTL_VP_RELEASE Replied (EOK) VP_0 : 0x00000001\nAll done \n\n");
    std::string line;
    ASSERT_TRUE(waiter->expect("DEVCTL_VP_WAIT_FOR_STATUS_CHANGED Replied", &line));
    EXPECT_EQ(line, "DEVCTL_VP_WAIT_FOR_STATUS_CHANGED Replied (EOK) VP_-1 : 0x00000000");
    EXPECT_EQ(waiter->wait(), 0);
}

TEST_F(VidinTestOnDriver, RefusedCodesAndRejectedOptions)
{
    auto drv = driver();
    struct Case
    {
        std::vector<std::string> args;
        int status;
        const char* line;
    } cases[] = {
        {{"-E", "1"}, 0, "DEVCTL_VP_ENABLE_VBI_DETECTION Replied (EINVAL) : (no data reply)\n"},
        {{"-V", "5"}, 0, "DEVCTL_VP_WAIT_FOR_VBI_DATA Replied (EINVAL)\n"},
        {{"-v"}, 0, "DEVCTL_VP_GET_CCAP Replied (EINVAL)\n"},
        {{"-p", "0", "-A", "1"}, 1, "set VP: 0 \n"},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.args[0]);
        ToolRun r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find(kHelpHead) != std::string::npos, c.status == 1) << r.err;
    }
}

TEST_F(VidinTestOnDriver, NvidinIsTheSecondDriver)
{
    auto first = driver();
    auto second = driver("/dev/nvidin");
    ToolRun r = run({"-p", "0", "-S", "-N"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("New Target_device : /dev/nvidin \nset VP: 0 \n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("VP NOT READY"), std::string::npos) << r.out;
    // The program never opened the first one: stop it and run again.
    first->kill(SIGTERM);
    EXPECT_EQ(first->wait(), 0);
    EXPECT_EQ(run({"-N", "-S"}).status, 0);
    EXPECT_EQ(run({"-S"}).status, 1);
}
} // namespace
