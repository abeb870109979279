// The baseband access classes on served devices: SPI pieces and retries,
// the busy-line poll and what Init leaves open.
#include "PeriphTestKit.hpp"

#include <swdlperiph/SaturnDABHWAccess.hpp>
#include <swdlperiph/SaturnHDHWAccess.hpp>
#include <swdlperiph/VendorData.hpp>

#include <swdl_common/GSwdlToolbox.hpp>

namespace
{
using periph::Bytes;

char const* const kPlainBoard = "device spi /dev/spi20\n"
                                "line DT_IBOC_DATA_FLAG model 0\n"
                                "line DBM_BOOTMODE_1\n"
                                "line DAB2Rst\n";
char const* const kHdBoard = "device refclock /dev/spi00\n"
                             "device radio-baseband /dev/spi20 variant=hd clock=DiranaRefClk\n";

class SaturnHWAccess : public periph::PeriphTest
{
protected:
    // Opens and closes of path, once the board has logged them all.
    bool allClosed(std::string const& path)
    {
        return fwtest::waitUntil(
            [&]
            {
                size_t const opens = records("open", path).size();
                return opens > 0 && opens == records("close", path).size();
            });
    }
    TZyVector<CZyString> diranaFiles(int count)
    {
        TZyVector<CZyString> list;
        for (int i = 1; i <= count; ++i)
        {
            std::string const name = "/var/dirana/f" + std::to_string(i) + ".bin";
            periph::writeBytes(fsRoot() + name, periph::pattern(i == 3 ? 2500 : 100 * i, 40 + i));
            list.push_back(CZyString(name.c_str()));
        }
        return list;
    }
};

TEST_F(SaturnHWAccess, SpiWritesGoInPiecesAndAShortDeviceFailsAfterFiveCalls)
{
    ASSERT_NO_FATAL_FAILURE(startBoard(kPlainBoard));
    CSaturnDABHWAccess hw;
    ASSERT_TRUE(hw.Init({}));
    Bytes const data = periph::pattern(10000, 1);
    ASSERT_TRUE(hw.WriteToSpi(data.data(), (tZyUInt32)data.size()));
    EXPECT_TRUE(inOrder(spiPieces(data, 4096)));
    EXPECT_TRUE(hw.WriteToSpi(data.data(), 0));
    EXPECT_TRUE(inOrder({spi(Bytes())}));
    EXPECT_EQ("ok", command("fault short /dev/spi20 req=spi count=5 k=100"));
    size_t const before = records("spi").size();
    EXPECT_FALSE(hw.WriteToSpi(data.data(), 1000));
    std::vector<devsim::LogRecord> const after = records("spi");
    ASSERT_EQ(before + 5, after.size());
    for (size_t i = before; i < after.size(); ++i)
        EXPECT_EQ(0u, after[i].field("mosi")->rfind("len=100 ", 0)) << after[i].text();
    // Each call asked for what the ones before left.
    EXPECT_EQ(1, slog("SPI Retry: Bytes to send 1000 actually send 100"));
    EXPECT_EQ(1, slog("SPI Retry: Bytes to send 600 actually send 100"));
    hw.Close();
}

TEST_F(SaturnHWAccess, BusyWaitEndsAfterItsTimeOutWithTheLastLevelRead)
{
    ASSERT_NO_FATAL_FAILURE(startBoard(kPlainBoard));
    CSaturnDABHWAccess hw;
    ASSERT_TRUE(hw.Init({}));
    tZyUInt64 const start = CGSwdlToolbox::getMonotonicMs();
    EXPECT_FALSE(hw.GetBusyState(1, 200));
    EXPECT_GT(CGSwdlToolbox::getMonotonicMs() - start, 200u);
    EXPECT_EQ(1, slog("busyStatus should be HIGH (0x1) but is (0x0) timeout (200ms) expired"));
}

TEST_F(SaturnHWAccess, BusyReadsThatBringNothingLeaveTheMarkByte)
{
    ASSERT_NO_FATAL_FAILURE(startBoard("device radio-baseband /dev/spi20 variant=dab\n"));
    CSaturnDABHWAccess hw;
    ASSERT_TRUE(hw.Init({}));
    EXPECT_EQ("ok", command("fault short DT_IBOC_DATA_FLAG req=line-r count=always k=0"));
    EXPECT_FALSE(hw.GetBusyState(0, 100));
    EXPECT_EQ(1, slog("busyStatus should be LOW (0x0) but is (0xcd) timeout (100ms) expired"));
}

TEST_F(SaturnHWAccess, DabInitWithoutSpiClosesTheLinesItOpened)
{
    ASSERT_NO_FATAL_FAILURE(startBoard("line DT_IBOC_DATA_FLAG model 0\nline DBM_BOOTMODE_1\nline DAB2Rst\n"));
    CSaturnDABHWAccess hw;
    EXPECT_FALSE(hw.Init({}));
    EXPECT_EQ(1, slog("[SATURN] Unable to open device /dev/spi20"));
    for (char const* line : {"DT_IBOC_DATA_FLAG", "DBM_BOOTMODE_1", "DAB2Rst"})
        EXPECT_TRUE(allClosed(std::string("/dev/sysregs/") + line)) << line;
    // Nothing was reset: the lines were only opened.
    EXPECT_TRUE(records("line-w").empty());
}

TEST_F(SaturnHWAccess, HdInitWithSixFilesClosesEveryDevice)
{
    ASSERT_NO_FATAL_FAILURE(startBoard(kHdBoard));
    CSaturnHDHWAccess hw;
    EXPECT_FALSE(hw.Init(diranaFiles(6)));
    EXPECT_EQ(1, slog("diranDlList.size() != spiCmdCount"));
    for (char const* path : {"/dev/i2c/i2c_0/dirana3", "/dev/spi00", "/dev/sysregs/DigTunRst"})
        EXPECT_TRUE(allClosed(path)) << path;
    // The baseband was not touched, and no file went to the clock chip.
    EXPECT_TRUE(records("open", "/dev/spi20").empty());
    EXPECT_TRUE(records("spi", "/dev/spi00").empty());
}

TEST_F(SaturnHWAccess, DiranaStartsWithoutAVersionAnswer)
{
    ASSERT_NO_FATAL_FAILURE(startBoard(kHdBoard));
    EXPECT_EQ("ok", command("fault short /dev/i2c/i2c_0/dirana3 req=i2c-r count=always k=1"));
    CSaturnHDHWAccess hw;
    EXPECT_TRUE(hw.startDirana(diranaFiles(7)));
    EXPECT_EQ(1, slog("Timeout during read Version"));
    EXPECT_TRUE(inOrder({"rc-clock /dev/spi00 state=on", "i2c-w /dev/i2c/i2c_0/dirana3 data=F40004"}));
    // The third file went in pieces of at most 1024 bytes.
    Bytes const third = periph::readBytes(fsRoot() + "/var/dirana/f3.bin");
    EXPECT_TRUE(inOrder(spiPieces(third, 1024, "/dev/spi00")));
    hw.Close();
}
} // namespace

namespace
{
// The clock chip's ROM start, as the tuner's update will send it: in order
// the clock runs, out of order the chip stops.
TEST_F(SaturnHWAccess, RefClockRomStartRunsTheClockOnlyInOrder)
{
    ASSERT_NO_FATAL_FAILURE(startBoard(kHdBoard));
    std::vector<Bytes> messages;
    for (size_t i = 0; i < SwdlVendorData::kRefClockActivationMessages; ++i)
    {
        SwdlVendorData::SBytes const m = SwdlVendorData::refClockActivationMessage(i);
        messages.push_back(Bytes(m.data, m.data + m.size));
    }
    for (char const* hex :
         {"02E8", "FF4000200400000100", "FF22003D3400033000", "FF400022B000000307", "3F00", "00102652"})
    {
        Bytes b;
        devsim::fromHex(hex, b);
        messages.push_back(b);
    }
    ASSERT_EQ(10u, messages.size());
    struct
    {
        char const* what;
        size_t swapAt; // messages swapAt and swapAt + 1 change places; 10: none
        bool clock;
    } const rows[] = {{"in order", 10, true}, {"fifth before fourth", 3, false}};
    for (auto const& r : rows)
    {
        std::vector<Bytes> order = messages;
        if (r.swapAt < 9)
            std::swap(order[r.swapAt], order[r.swapAt + 1]);
        CZyIODevice reset, i2c, clock;
        ASSERT_TRUE(reset.open("/dev/sysregs/DigTunRst", CZyIODevice::ACCESS_READ_WRITE));
        ASSERT_TRUE(i2c.open("/dev/i2c/i2c_0/dirana3", CZyIODevice::ACCESS_READ_WRITE));
        ASSERT_TRUE(clock.open("/dev/sysregs/DiranaRefClk", CZyIODevice::ACCESS_READ));
        for (tZyUInt8 level : {0, 1})
            ASSERT_EQ(1, reset.write(&level, 1, 2000));
        for (Bytes const& m : order)
            i2c.write(m.data(), (int)m.size(), 2000);
        tZyUInt8 level = 0xCD;
        ASSERT_EQ(1, clock.read(&level, 1, 2000));
        EXPECT_EQ(r.clock ? 1 : 0, level) << r.what;
    }
    // The second reset stopped the clock of the first start.
    EXPECT_EQ(2u, records("rc-clock").size());
    EXPECT_TRUE(inOrder({"rc-clock /dev/spi00 state=on", "rc-clock /dev/spi00 state=off"}));
    EXPECT_EQ(1u, records("rc-error").size());
}
} // namespace
