// Data containers: the CRC switch and its file, the CRC check, the trace
// line and the dump.
#include "ContainerTestSupport.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

namespace
{
using namespace swdlct;

// Builds containers directly over a pending buffer, without the stream reader, and checks what
// their construction validates, traces and dumps. Most results are read by counting matching lines
// in the world's system log, so tracing is turned on before each test. The CRC switch is decided
// once per process by the first container, so a test has to write the switch file before it makes
// one. The buffer given to make has to outlive the container.
class DataContainerTest : public ContainerTest
{
protected:
    void SetUp() override
    {
        // The base class goes first: it creates the world that fsRoot reads and resets the CRC
        // switch.
        ContainerTest::SetUp();
        traceAll();
        std::string const dir = fsRoot() + "/var/opt/sys";
        // An ofstream creates no directories, so without this the tests could not write the switch
        // file.
        ASSERT_EQ(0, system(("mkdir -p '" + dir + "'").c_str()));
        mSwitchFile = dir + "/enableSWDL.crc";
    }
    // A container over payload held by pending (kept alive by the caller).
    CSwdlDataContainer* make(CSwdlOptimizedBuffer& pending, std::string const& payload, int type, int version,
                             tZyUInt32 crc)
    {
        // Emptying the buffer puts the payload at offset 0, where the window starts. An earlier
        // container over the same buffer loses its bytes here, so containers that live at the same
        // time need separate buffers.
        pending.reset();
        pending.appendData(payload.data(), static_cast<tZyUInt32>(payload.size()));
        return new CSwdlDataContainer(1, static_cast<tZyUInt8>(type), static_cast<tZyUInt8>(version), 1, 1,
                                      pending.createOffsetBuffer(0, static_cast<tZyUInt32>(payload.size())), crc);
    }
    bool switchFilePresent()
    {
        struct stat s;
        return ::stat(mSwitchFile.c_str(), &s) == 0;
    }
    std::string mSwitchFile;
};

TEST_F(DataContainerTest, TheSwitchFileDecidesOnceAtTheFirstContainer)
{
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // first container looks for it.
    std::ofstream(mSwitchFile).put('1');
    CSwdlOptimizedBuffer pending;
    for (int i = 0; i < 3; ++i)
    {
        delete make(pending, streamData(), 4, 1, 0x12345678u);
    }
    EXPECT_EQ(logged("CSwdlDataContainer: enabling CRC check of payload data"), 1);
    EXPECT_EQ(logged("CSwdlDataContainer: disabling CRC check"), 0);
}

TEST_F(DataContainerTest, Version1WithTheSwitchOnShowsItsCrcAndIsValid)
{
    std::ofstream(mSwitchFile).put('1');
    CSwdlOptimizedBuffer pending;
    // The given CRC differs from the real one, F4A7FD67, yet the container stays valid: for
    // version 1 the switch only adds the computed CRC to the trace line.
    std::unique_ptr<CSwdlDataContainer> c(make(pending, streamData(), 4, 1, 0x12345678u));
    EXPECT_TRUE(c->isValid());
    // The CRC-32 of the 16 bytes 10..1F.
    EXPECT_EQ(logged("new container: SID=1h, Type=4(v1), MID=1h, Blkcnt=1h, data=...(size=10h,CRC=F4A7FD67h)"), 1);
}

TEST_F(DataContainerTest, Version2IsCheckedWithTheSwitchOff)
{
    std::string const inner = unhex(kV2InnerHex);
    // The first container is 9 header bytes, 20 bytes of text and a 4-byte CRC, 33 in all; the
    // second one's payload therefore starts at 33 + 9.
    std::string const module = inner.substr(9, 20);
    std::string const data = inner.substr(33 + 9, 16);
    CSwdlOptimizedBuffer pending;
    std::unique_ptr<CSwdlDataContainer> good(make(pending, module, 2, 2, 0x9A987A74u));
    EXPECT_TRUE(good->isValid());
    // No switch file exists, so the check is reported as disabled, but version 2 payloads are
    // still compared with their CRC.
    EXPECT_EQ(logged("CSwdlDataContainer: disabling CRC check of payload data"), 1);
    EXPECT_EQ(logged("Type=2(v2), MID=1h, Blkcnt=1h, data=Name=boot;CPU=Intel;(size=14h), CRC=9A987A74h(OK)"), 1);
    CSwdlOptimizedBuffer other;
    // The correct CRC is CDEE6BC1; only its top byte differs here. The first container still uses
    // its own buffer, hence the second one.
    std::unique_ptr<CSwdlDataContainer> bad(make(other, data, 4, 2, 0x32EE6BC1u));
    EXPECT_FALSE(bad->isValid());
    EXPECT_EQ(bad->getError(), 0x1208u);
    EXPECT_EQ(logged("CRC error, data not valid, no further processing of this data, SID=1h, Type=4(v2), MID=1h, "
                     "Blkcnt=1h, data=...(size=10h), CRC=32EE6BC1h(error detected!)"),
              1);
    EXPECT_EQ(logged("Data container not valid: error=1208h"), 1);
}

TEST_F(DataContainerTest, DumpsGoToTheirFileUnderVar)
{
    ASSERT_EQ(0, system(("mkdir -p '" + fsRoot() + "/var'").c_str()));
    CSwdlDataContainer::dumpData(1);
    CSwdlOptimizedBuffer pending;
    delete make(pending, "first", 4, 1, 0);
    // Session, type and module match the container before, so both dumps go to the same file and
    // the later one replaces the earlier.
    delete make(pending, streamData(), 4, 1, 0);
    CSwdlDataContainer::dumpData(0);
    delete make(pending, "not dumped", 4, 1, 0);
    std::string const path = fsRoot() + "/var/SID01TID04MID0001_dc.bin";
    std::ifstream in(path, std::ios::binary);
    std::string const got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, streamData());
    struct stat s;
    ASSERT_EQ(::stat(path.c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0600u);
    EXPECT_EQ(logged("dumping data to /var/SID01TID04MID0001_dc.bin (SessinID=01,TypeID=04,ModuleID0001)"), 2);
}

TEST_F(DataContainerTest, DoDataCrcSetsTheSwitchAndItsFile)
{
    std::ofstream(mSwitchFile).put('1');
    // The call sets the switch itself, before any container exists, and logs nothing because the
    // file is already in place.
    EXPECT_EQ(CSwdlDataContainer::doDataCrc(1), 1);
    EXPECT_TRUE(switchFilePresent());
    EXPECT_EQ(logged("enabling CRC check"), 0) << "the file was there already";
    CSwdlOptimizedBuffer pending;
    delete make(pending, streamData(), 4, 1, 0);
    EXPECT_EQ(logged("(size=10h,CRC=F4A7FD67h)"), 1) << "the switch is on";

    EXPECT_EQ(CSwdlDataContainer::doDataCrc(0), 0);
    EXPECT_FALSE(switchFilePresent());
    EXPECT_EQ(logged("disabling CRC check of payload data"), 1);
    delete make(pending, streamData(), 4, 1, 0);
    // The closing bracket right after the size matters: with the switch on, a comma and the CRC
    // follow there, so the earlier line does not count.
    EXPECT_EQ(logged("data=...(size=10h)"), 1);
    EXPECT_EQ(CSwdlDataContainer::doDataCrc(1), 1);
    EXPECT_TRUE(switchFilePresent());
    EXPECT_EQ(logged("enabling CRC check of payload data"), 1);
}
} // namespace
