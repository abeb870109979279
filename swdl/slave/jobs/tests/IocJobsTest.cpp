// The I/O-controller jobs against the controller's model (swdl-sim, board
// "ioc") on node "ioc", linked to the unit's node "hu-omap" on IPC channel
// 7: the frames each side sent, as the model's transaction log has them.
#include <swdljobs/testkit/HuJobsTest.hpp>

#include <swdljobs/ZyJobIOC.hpp>

#include <testkit/FrameworkTest.hpp>

#include <corekit/ZyOperatingSystem.hpp>

#include <devsim/Bytes.hpp>
#include <devsim/LogReader.hpp>
#include <devsim/test/Host.hpp>

#include <plat/fd.h>
#include <plat/test/IpcLinks.hpp>

#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
using devsim::Bytes;
using swdljobtest::CRecordingStream;
using swdljobtest::HuJobsTest;

char const kLinked[] = "node hu-omap 1\nnode ioc 2\nlink hu-omap ioc 7-7\n";

// The model's status report, read from its control node on node "ioc".
std::string iocBoardStatus()
{
    int const fd = plat_open("/net/ioc/dev/devsim/ioc", O_RDONLY);
    if (fd < 0)
        return "open failed";
    std::string all;
    char buffer[4096];
    ssize_t n;
    while ((n = plat_read(fd, buffer, sizeof buffer)) > 0)
        all.append(buffer, static_cast<size_t>(n));
    plat_close(fd);
    return all;
}

char const* iocMount(char const* name)
{
    return std::string(name) == "PGSWDLChannel" ? "/dev/ipc/ipc7" : name;
}

Bytes hexBytes(std::string const& text)
{
    Bytes b;
    std::string compact;
    for (char c : text)
        if (c != ' ')
            compact += c;
    EXPECT_TRUE(devsim::fromHex(compact, b)) << text;
    return b;
}

std::string payloadOf(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i * 13 + seed * 7 + (i >> 8));
    return s;
}

// The head unit's side in node hu-omap, the model on node ioc.
class IocJobs : public HuJobsTest
{
protected:
    IocJobs()
    {
        mTopology = kLinked;
        mNode = "hu-omap";
    }
    void SetUp() override
    {
        HuJobsTest::SetUp();
        // The checksum an erase set stays in force for the process's later jobs.
        CZyJobIOCBase::resetSessionForTest();
        mIpcd.reset(new plat::test::IpcDaemon(world(), {"hu-omap", "ioc"}));
        ASSERT_TRUE(mIpcd->ready());
        // Without a manifest the channel's name is mapped here, as the
        // device controller's manifest maps it in FlashAgent.
        CZyIODevice::spDeviceIO2MountPointFunc = &iocMount;
    }
    void TearDown() override
    {
        HuJobsTest::TearDown();
        mHost.reset();
        mIpcd.reset();
        unsetenv("ENV_BOOTIFS_ADDR");
    }
    void startIoc(std::string const& keys = "name=HU_V850=2;Jacinto=0;Omap=1")
    {
        std::string const file = world().dir() + "/ioc.board";
        std::ofstream(file) << "device ioc /dev/ioc " << keys << "\n";
        mHost.reset(new devsim::test::HostProcess(
            world(), "ioc", {plat::test::World::binary("swdl-sim"), "--board", "ioc", "--file", file}));
        if (!mHost->ready())
        {
            ADD_FAILURE() << "swdl-sim on node ioc: wait status " << mHost->process().wait(100);
        }
        ASSERT_TRUE(mHost->ready());
    }
    std::string command(std::string const& line) { return mHost->command(line); }
    std::string logFile() { return devsim::test::logPath(world(), "ioc", "ioc"); }
    std::vector<devsim::LogRecord> records() { return devsim::LogReader(logFile()).readAll(); }
    // The frames of a direction: "ipc-r" what the model read, "ipc-w" its answers.
    std::vector<Bytes> frames(std::string const& kind)
    {
        std::vector<Bytes> out;
        for (auto const& r : records())
        {
            Bytes b;
            if (r.kind == kind && r.bytes("frame", b))
                out.push_back(b);
        }
        return out;
    }
    // The read frames of one service identifier (byte 1).
    std::vector<Bytes> requests(uint8_t sid)
    {
        std::vector<Bytes> out;
        for (Bytes const& b : frames("ipc-r"))
            if (b.size() > 1 && b[1] == sid)
                out.push_back(b);
        return out;
    }
    // A summarised frame's length ("len=N crc=...") or a full one's.
    std::vector<size_t> transferLengths()
    {
        std::vector<size_t> out;
        for (auto const& r : records())
        {
            std::string const* f = r.field("frame");
            if (r.kind != "ipc-r" || f == nullptr)
                continue;
            Bytes b;
            if (r.bytes("frame", b))
            {
                if (b.size() > 1 && b[1] == 0x36)
                    out.push_back(b.size());
            }
            else if (f->compare(0, 4, "len=") == 0)
                out.push_back(std::stoul(f->substr(4)));
        }
        return out;
    }
    std::string areaStatus(int type)
    {
        std::string const all = iocBoardStatus();
        std::string const key = " area" + std::to_string(type) + "=";
        size_t const at = all.find(key);
        if (at == std::string::npos)
            return all;
        size_t const end = all.find_first_of(" \n", at + 1);
        return all.substr(at + 1, end - at - 1);
    }
    int runJob(std::string const& tag, std::string const& action,
               std::vector<std::pair<std::string, std::string>> params, std::string const& payload = "",
               int timeoutMs = 10000)
    {
        params.insert(params.begin(), {"Tag", tag});
        CRecordingStream* const o = object(payload, params);
        return run(o, tag + "_" + action, timeoutMs);
    }
    std::string bootFile(char const* name)
    {
        int const fd = plat_open((std::string("/dev/shmem/") + name).c_str(), O_RDONLY);
        if (fd < 0)
            return "missing";
        char c = 0;
        ssize_t const n = plat_read(fd, &c, 1);
        plat_close(fd);
        return n == 1 ? std::to_string(static_cast<int>(c)) : "empty";
    }
    std::unique_ptr<devsim::test::HostProcess> mHost;
    std::unique_ptr<plat::test::IpcDaemon> mIpcd;
};

// Without a link for channel 7.
class IocUnlinked : public IocJobs
{
protected:
    IocUnlinked() { mTopology = "node hu-omap 1\nnode ioc 2\nlink hu-omap ioc 0-6\n"; }
};

// An erase whose checksum type the test gives (the jobs themselves choose
// 0 or 1 only).
class CChecksumErase : public CZyJobIOCErase
{
public:
    CChecksumErase(IZySWDLBaseData* o, tZyInt32 type) : CZyJobIOCErase(o, 0), mType(type) {}
    void execute() override
    {
        if (init(true) != 0)
            return finish(0x1203);
        if (!isIPCReady())
            return waitForReady();
        startErase(6, 0x000100, 5, mType);
    }

private:
    tZyInt32 mType;
};

} // namespace

TEST(IocProtocol, DiagParserTakesTheFirstMatchInTableOrder)
{
    struct
    {
        char const* answer;
        int match;
        int event;
    } const cases[] = {
        {"71 E1 00 00 00 FF", 1, 0}, // an earlier row without an event: "unknown command"
        {"71 E1 00", 1, 33},         {"71 09 01", 1, 32},    {"71 09 02", 1, 35},
        {"7F 36 11", 1, 49},         {"7F 31 22", 1, 50},    {"7F 12 00", 1, 51},
        {"74 01 00 02", 1, 43},      {"66 66 66 66", 1, 55}, {"41", 1, 25},
        {"61 A2 41", 1, 27},         {"99", 0, 0},
    };
    for (auto const& c : cases)
    {
        Bytes const m = hexBytes(c.answer);
        tZyUInt8 event = 0xEE;
        EXPECT_EQ(c.match, CZyJobIOCBase::diagParser(CZyJobIOCBase::sKWPTable, m.data(),
                                                     static_cast<tZyUInt32>(m.size()), event))
            << c.answer;
        EXPECT_EQ(c.event, event) << c.answer;
    }
}

TEST(IocProtocol, MemoryTypesByTag)
{
    struct
    {
        char const* tag;
        int type;
    } const cases[] = {{"IOC", 6},         {"IOC_MAINAPPL_X", 6}, {"GATEWAY_1", 2},
                       {"GRT", 2},         {"IOC_BOLO", 1},       {"IOC_PHYSICAL", 3},
                       {"X_IOC_LOCK", 18}, {"A_IOC_UNLOCK", 19},  {"IOC_DATAFLASH", 20},
                       {"EE1", 15},        {"EE2X", 16},          {"PWC", 10},
                       {"HDFPGA", 12},     {"IOCX", 6},           {"", 6}};
    for (auto const& c : cases)
    {
        EXPECT_EQ(c.type, CZyJobIOCBase::getIOCMemType(CZyString(c.tag))) << c.tag;
    }
}

TEST_F(IocJobs, RequestsGoOutAsTheirExactFrames)
{
    startIoc();
    ASSERT_EQ(0, runJob("IOC", "ERASE", {{"Address", "123456"}, {"AreaSize", "010000"}, {"Checksum", "CRC32"}}));
    ASSERT_EQ(0, runJob("IOC", "FLASH", {}, std::string("\x01\x02\x03\x04\x05", 5)));
    EXPECT_EQ(0x3027, runJob("IOC", "VERIFY", {})) << "5 of 0x10000 bytes programmed";
    ASSERT_EQ(0, runJob("IOC_IDENT", "IDENTIFY", {}));
    ASSERT_EQ(0, runJob("IOC_ACT", "ACTIVATE",
                        {{"Action", "Validate"}, {"CPUID", "V850"}, {"SWID", "Appl"}, {"Version", "3.4"}}));
    std::vector<Bytes> const want = {
        hexBytes("0C 34 12 34 56 06 01 01 00 00 01 00"),
        hexBytes("0B 36 01 02 03 04 05 5C 21 F2 AE"),
        hexBytes("06 37 76 FD 18 11"),
        hexBytes("07 31 09 6C 56 31 45"),
        hexBytes("03 21 A2"),
        // validate the application of V850 (boot image 2): image 1, version 3.4
        hexBytes("0E 31 FB A6 01 00 02 01 03 04 56 13 D1 12"),
    };
    std::vector<Bytes> const got = frames("ipc-r");
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i)
    {
        EXPECT_EQ(devsim::toHex(want[i]), devsim::toHex(got[i])) << i;
    }
    EXPECT_EQ("area6=123456+010000:programmed=5:crc=470B99F4", areaStatus(6));
}

TEST_F(IocJobs, ChecksumTypeThreeIsTheComplementOfTheByteSum)
{
    startIoc();
    CRecordingStream* const erase = object("", {{"Tag", "IOC"}});
    post([erase] { return new CChecksumErase(erase, 3); });
    ASSERT_EQ(0, result(erase));
    ASSERT_EQ(0, runJob("IOC", "FLASH", {}, std::string("\xA1\xB2\xC3\xD4\xE5", 5)));
    std::vector<Bytes> const got = requests(0x36);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(devsim::toHex(hexBytes("08 36 A1 B2 C3 D4 E5 F2")), devsim::toHex(got[0]));
    EXPECT_EQ("area6=000100+000005:programmed=5:crc=9AC3F9DF", areaStatus(6));
}

// The model checks the checksum of every checksummed frame: a frame written
// straight to the channel with a wrong one is answered 7F 36.
TEST_F(IocJobs, ModelAnswersAWrongChecksumNegatively)
{
    startIoc();
    int const fd = plat_open("/dev/ipc/ipc7", O_RDWR);
    ASSERT_GE(fd, 0);
    auto ask = [fd](std::string const& frame)
    {
        Bytes const b = hexBytes(frame);
        EXPECT_TRUE(fwtest::waitUntil([&] { return plat_write(fd, b.data(), b.size()) == (ssize_t)b.size(); }));
        uint8_t in[256];
        struct pollfd p = {fd, POLLIN, 0};
        if (plat_poll(&p, 1, 10000) != 1)
            return std::string("silence");
        ssize_t const n = plat_read(fd, in, sizeof in);
        return devsim::toHex(in, n > 0 ? (size_t)n : 0);
    };
    EXPECT_EQ("04740200"
              "01",
              ask("0C 34 00 01 00 06 03 00 00 10 01 00"));
    EXPECT_EQ("037F3677", ask("08 36 A1 B2 C3 D4 E5 F3"));
    EXPECT_EQ("04760001"
              "01",
              ask("08 36 A1 B2 C3 D4 E5 F2"));
    EXPECT_EQ("04740200"
              "01",
              ask("0C 34 00 01 00 06 01 00 00 10 01 00"));
    EXPECT_EQ("037F3677", ask("0B 36 01 02 03 04 05 5C 21 F2 AF"));
    EXPECT_EQ("04760001"
              "01",
              ask("0B 36 01 02 03 04 05 5C 21 F2 AE"));
    EXPECT_EQ("037F3777", ask("06 37 76 FD 18 10"));
    plat_close(fd);
}

TEST_F(IocJobs, ProgramSendsEachBlockAfterTheLastOneIsAcknowledged)
{
    startIoc("blocklen=0x0200");
    std::string const image = payloadOf(600, 1);
    ASSERT_EQ(0, runJob("IOC", "ERASE", {{"Address", "040000"}, {"AreaSize", "000258"}, {"Checksum", "CRC32"}}));
    CRecordingStream* const program = object(image, {{"Tag", "IOC"}});
    ASSERT_EQ(0, run(program, "IOC_FLASH"));
    // The verify's own address and size are not used: the erase's area is.
    ASSERT_EQ(0, runJob("IOC", "VERIFY", {}, "xy"));
    // 0x200 cut to 251 less the CRC-32: 247, 247 and the short rest.
    EXPECT_EQ((std::vector<size_t>{2 + 247 + 4, 2 + 247 + 4, 2 + 106 + 4}), transferLengths());
    char crc[9];
    snprintf(crc, sizeof crc, "%08X", devsim::crc32(reinterpret_cast<uint8_t const*>(image.data()), image.size()));
    EXPECT_EQ(std::string("area6=040000+000258:programmed=600:crc=") + crc, areaStatus(6));
    // Each transfer frame follows the answer to the one before.
    std::vector<std::string> order;
    for (auto const& r : records())
    {
        std::string const* f = r.field("frame");
        if ((r.kind == "ipc-r" || r.kind == "ipc-w") && f != nullptr)
            order.push_back(r.kind + ":" + f->substr(0, 4));
    }
    std::vector<std::string> const want = {"ipc-r:0C34", "ipc-w:0474", "ipc-r:len=", "ipc-w:0476",
                                           "ipc-r:len=", "ipc-w:0476", "ipc-r:len=", "ipc-w:0476",
                                           "ipc-r:0637", "ipc-w:0177", "ipc-r:0731", "ipc-w:0371"};
    EXPECT_EQ(want, order);
    EXPECT_EQ(100, program->percents().back());
}

TEST_F(IocJobs, BlockLengthFollowsTheChecksumAndTheErasedArea)
{
    startIoc("blocklen=0x0200");
    // "crc32" is no checksum: the whole 251 bytes.
    ASSERT_EQ(0, runJob("IOC", "ERASE", {{"Address", "001000"}, {"AreaSize", "000100"}, {"Checksum", "crc32"}}));
    EXPECT_EQ(devsim::toHex(hexBytes("0C 34 00 10 00 06 00 00 01 00 01 00")), devsim::toHex(requests(0x34).at(0)));
    // A later erase of the same type wins: its 0x80 bytes are programmed.
    ASSERT_EQ(0, runJob("IOC", "ERASE", {{"Address", "002000"}, {"AreaSize", "000080"}}));
    ASSERT_EQ(0, runJob("IOC", "FLASH", {}, payloadOf(0x100, 2)));
    EXPECT_EQ((std::vector<size_t>{2 + 0x80}), transferLengths());
    EXPECT_EQ("area6=002000+000080:programmed=128", areaStatus(6).substr(0, 34));
    // Without an erase of its type: 251 and the object's own size.
    ASSERT_EQ(0, runJob("GATEWAY_1", "ERASE", {{"Address", "003000"}, {"AreaSize", "000200"}}));
    ASSERT_EQ(0, runJob("IOC_PHYSICAL", "FLASH", {}, payloadOf(300, 3)));
    EXPECT_EQ((std::vector<size_t>{2 + 0x80, 2 + 251, 2 + 49}), transferLengths());
    // With a checksum in force from another type's erase, the frame still
    // fits the buffers: 247.
    ASSERT_EQ(0, runJob("IOC_BOLO", "ERASE", {{"Address", "004000"}, {"AreaSize", "000200"}, {"Checksum", "CRC32"}}));
    ASSERT_EQ(0, runJob("IOC_A_IOC_LOCK", "FLASH", {}, payloadOf(300, 4)));
    EXPECT_EQ((std::vector<size_t>{2 + 0x80, 2 + 251, 2 + 49, 2 + 247 + 4, 2 + 53 + 4}), transferLengths());
}

TEST_F(IocJobs, IdentifyWritesTheBootImagesOfTheDeviceName)
{
    startIoc();
    struct
    {
        char const* env;
        char const* jacinto;
    } const cases[] = {{"100000", "1"}, {"200000", "2"}, {nullptr, "1"}};
    for (auto const& c : cases)
    {
        if (c.env != nullptr)
            setenv("ENV_BOOTIFS_ADDR", c.env, 1);
        else
            unsetenv("ENV_BOOTIFS_ADDR");
        ASSERT_EQ(0, runJob("IOC_ID", "IDENTIFY", {}));
        EXPECT_EQ("2", bootFile("V850Bolo.info"));
        EXPECT_EQ(c.jacinto, bootFile("JacintoBolo.info")) << (c.env ? c.env : "unset");
        EXPECT_EQ("1", bootFile("OmapBolo.info"));
        EXPECT_EQ("missing", bootFile("IntelBolo.info")) << "Omap found: Intel skipped";
    }
    EXPECT_EQ(3, slog("SWDL: HW-Identifier = HU_V850=2;Jacinto=0;Omap=1"));
    // A count byte that claims more than was sent is cut to the bytes read.
    EXPECT_EQ("ok", command("set ioc name-count 250"));
    ASSERT_EQ(0, runJob("IOC_ID", "IDENTIFY", {}));
    EXPECT_EQ(4, slog("SWDL: HW-Identifier = HU_V850=2;Jacinto=0;Omap=1"));
    EXPECT_LE(1, slog("device name of 248 bytes announced, 26 read"));
}

TEST_F(IocJobs, ActivationPayloadsTakeTheTargetImageFromTheBootImages)
{
    startIoc("name=V850=2;Omap=1");
    ASSERT_EQ(0, runJob("IOC_ID", "IDENTIFY", {}));
    struct
    {
        std::vector<std::pair<std::string, std::string>> params;
        char const* payload;
    } const cases[] = {
        // invalidating the bootloader works on the current image
        {{{"Action", "Invalidate"}, {"CPUID", "V850"}, {"SWID", "Bolo"}, {"Version", "1.2"}}, "000001020102"},
        {{{"Action", "Invalidate"}, {"CPUID", "V850"}, {"SWID", "Appl"}}, "000002010000"},
        {{{"Action", "Validate"}, {"CPUID", "Omap"}, {"SWID", "Bolo"}, {"Version", "7.9"}}, "010201020709"},
        // no Jacinto entry: image 0 counts as 1, the other one is 2
        {{{"Action", "Validate"}, {"CPUID", "Jacinto"}, {"SWID", "Appl"}}, "010102020000"},
        {{{"Action", "Activate"}, {"Version", "2.1"}}, "484144000201"},
    };
    std::vector<std::string> want;
    for (auto const& c : cases)
    {
        ASSERT_EQ(0, runJob("IOC_ACT", "ACTIVATE", c.params)) << c.payload;
        want.push_back("ioc-activate /dev/ioc payload=" + std::string(c.payload));
    }
    std::vector<std::string> got;
    for (auto const& r : records())
        if (r.kind == "ioc-activate")
            got.push_back(r.text());
    EXPECT_EQ(want, got);
    EXPECT_EQ(0x1201, runJob("IOC_ACT", "ACTIVATE", {{"CPUID", "V850"}}));
    EXPECT_EQ(0x1201, runJob("IOC_ACT", "ACTIVATE", {{"Action", "Invalidate"}, {"CPUID", "Z80"}, {"SWID", "Bolo"}}));
    // Not readable (a file object without its file): init's code wins.
    auto* const unreadable = keep(new swdljobtest::CRecordingFile("IOC_ACT", "/tmp", "absent", ""));
    unreadable->setParams({{"CPUID", "V850"}});
    post(unreadable, "IOC_ACTIVATE");
    EXPECT_EQ(0x1203, result(unreadable));
}

TEST_F(IocJobs, TheWorkerOpensTheChannelPerRunOfJobs)
{
    startIoc();
    ASSERT_EQ(0, runJob("IOC_ID", "IDENTIFY", {}));
    // Destroying the last job stops the worker, which closes the channel.
    ASSERT_TRUE(devsim::test::waitForLog(logFile(), "ipc-peer /dev/ioc state=closed"));
    // Two jobs queued at once: the first waits for the receiver, the second
    // finds it ready.
    CRecordingStream* const first = object("", {{"Tag", "IOC_ID"}});
    CRecordingStream* const second = object("", {{"Tag", "IOC_ID"}});
    post(first, "IOC_ID_IDENTIFY");
    post(second, "IOC_ID_IDENTIFY");
    EXPECT_EQ(0, result(first));
    EXPECT_EQ(0, result(second));
    std::vector<std::string> peer;
    int identifies = 0;
    for (auto const& r : records())
    {
        if (r.kind == "ipc-peer")
            peer.push_back(r.text());
        if (r.kind == "ipc-r")
            ++identifies;
    }
    EXPECT_EQ((std::vector<std::string>{"ipc-peer /dev/ioc state=open", "ipc-peer /dev/ioc state=closed",
                                        "ipc-peer /dev/ioc state=open"}),
              std::vector<std::string>(peer.begin(), peer.begin() + std::min<size_t>(peer.size(), 3)));
    EXPECT_EQ(3, identifies);
}

TEST_F(IocJobs, ANegativeAnswerDropsTheJobsQueuedBehind)
{
    startIoc();
    EXPECT_EQ("ok", command("fault nak ioc req=kwp match=36 k=0x72"));
    std::string const image = payloadOf(600, 5);
    CRecordingStream* const erase = object("", {{"Tag", "IOC"}, {"Address", "000000"}, {"AreaSize", "000258"}});
    CRecordingStream* const program = object(image, {{"Tag", "IOC"}});
    CRecordingStream* const verify = object("", {{"Tag", "IOC"}});
    CRecordingStream* const program2 = object(image, {{"Tag", "IOC"}});
    post(erase, "IOC_ERASE");
    post(program, "IOC_FLASH");
    post(verify, "IOC_VERIFY");
    post(program2, "IOC_FLASH");
    EXPECT_EQ(0, result(erase));
    EXPECT_EQ(0x3019, result(program));
    // The dropped jobs' objects get their results all the same.
    EXPECT_TRUE(fwtest::waitUntil([&] { return !verify->results().empty() && !program2->results().empty(); }));
    EXPECT_NE(0, verify->results().empty() ? 0 : verify->results().front());
    EXPECT_NE(0, program2->results().empty() ? 0 : program2->results().front());
    EXPECT_EQ(1u, transferLengths().size()) << "only the refused first block";
    EXPECT_TRUE(requests(0x37).empty());
}

TEST_F(IocJobs, AnswersThatEndAJob)
{
    startIoc();
    struct
    {
        char const* fault; // the model's fault, "" none
        char const* set;   // a model field
        char const* action;
        int code;
    } const cases[] = {
        {"fault nak ioc req=kwp match=34 k=0x12", "", "ERASE", 0x3017},    // 7F 34 12
        {"", "set ioc status 2", "ERASE", 0x3018},                         // 74 02 00 02
        {"fault nak ioc req=kwp match=3109 k=0x22", "", "VERIFY", 0x3027}, // 7F 31 22
        {"", "set ioc status 1", "ERASE", 0},
        {"", "", "FLASH", 0},
        // the whole area programmed: 71 E1 00, unless changed
        {"fault corrupt ioc req=kwp match=3109 k=1 xor=0xE8", "", "VERIFY", 0x3027}, // 71 09 00
        {"fault corrupt ioc req=kwp match=3109 k=2 xor=0x02", "", "VERIFY", 0x3027}, // 71 E1 02
        {"", "", "VERIFY", 0},                                                       // 71 E1 00
    };
    for (auto const& c : cases)
    {
        EXPECT_EQ("ok", command("clear"));
        if (*c.fault)
        {
            EXPECT_EQ("ok", command(c.fault));
        }
        if (*c.set)
        {
            EXPECT_EQ("ok", command(c.set));
        }
        EXPECT_EQ(c.code, runJob("IOC", c.action, {{"Address", "000000"}, {"AreaSize", "000010"}}, payloadOf(16, 6)))
            << c.fault << c.set;
    }
}

TEST_F(IocJobs, BlockLengthZeroEndsProgramAndVerifyBeforeTheirFirstTransfer)
{
    startIoc("blocklen=0");
    ASSERT_EQ(0, runJob("IOC", "ERASE", {{"Address", "000000"}, {"AreaSize", "000010"}}));
    EXPECT_EQ(0x3019, runJob("IOC", "FLASH", {}, payloadOf(16, 7)));
    EXPECT_EQ(0x3019, runJob("IOC", "VERIFY", {}));
    EXPECT_TRUE(requests(0x36).empty());
    EXPECT_TRUE(requests(0x37).empty());
}

// No controller on the link: the channel opens, the ready frame comes, the
// first request cannot be written (EBUSY ten times).
TEST_F(IocJobs, AFirstRequestThatCannotBeWrittenIsAnError)
{
    EXPECT_EQ(0x3013, runJob("IOC_ID", "IDENTIFY", {}));
    EXPECT_EQ(0x3013, runJob("IOC", "ERASE", {}));
}

// No answer: 31 empty reads of 2 s, then the time-out frame. The reads run
// twenty times faster here (the other rows keep the real period).
TEST_F(IocJobs, NoAnswerEndsInTheTimeOutFrame)
{
    startIoc();
    EXPECT_EQ("ok", command("fault drop ioc req=kwp match=21"));
    ZyOperatingSystem::setTimeScale(20);
    auto const begin = std::chrono::steady_clock::now();
    int const error = runJob("IOC_ID", "IDENTIFY", {}, "", 120000);
    auto const took = std::chrono::steady_clock::now() - begin;
    ZyOperatingSystem::setTimeScale(1);
    EXPECT_EQ(0x3013, error);
    EXPECT_GE(took, std::chrono::milliseconds(30 * 2000 / 20));
    EXPECT_EQ(1, slog("SWDL ERROR: Timeout, no answer from IOC"));
}

// No link for channel 7: the channel never opens; the job's own bound (30 s,
// ten times faster here) ends it.
TEST_F(IocUnlinked, AChannelThatNeverOpensEndsTheJob)
{
    ZyOperatingSystem::setTimeScale(10);
    auto const begin = std::chrono::steady_clock::now();
    int const error = runJob("IOC_ID", "IDENTIFY", {}, "", 60000);
    auto const took = std::chrono::steady_clock::now() - begin;
    ZyOperatingSystem::setTimeScale(1);
    EXPECT_EQ(0x3016, error);
    EXPECT_GE(took, std::chrono::milliseconds(30000 / 10));
}
