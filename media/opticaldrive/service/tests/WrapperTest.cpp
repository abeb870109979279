#include <loadercontrol/CPDiscmechWrapper.hpp>

#include <devsim/LogReader.hpp>
#include <devsim/test/Host.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace
{

const discmech_callbacks_t kNoCallbacks{};

// odd-model serving the drive in a fresh world; the process-wide wrapper
// is closed again after every test.
class WrapperTest : public ::testing::Test
{
protected:
    plat::test::World world;
    std::unique_ptr<devsim::test::HostProcess> host;
    CPDiscmechWrapper& w = CPDiscmechWrapper::getInstance();

    void SetUp() override
    {
        world.enableSlog("local");
        host.reset(new devsim::test::HostProcess(world, "local", {"odd-model", "--profile=6"}));
        ASSERT_TRUE(host->ready());
        world.enter("local");
        ASSERT_EQ(host->command("timing load=0 eject=0"), "ok");
        configure(DISCMECH_LIB);
    }
    void TearDown() override { EXPECT_TRUE(w.close()); }

    void configure(const char* path, uint8_t verbose = 0, uint8_t retries = 0)
    {
        w.configure(path, 0, verbose, retries, &kNoCallbacks);
    }

    size_t slogCount(const std::string& text)
    {
        size_t n = 0;
        for (auto& r : world.slog("local"))
            n += r.text.find(text) != std::string::npos;
        return n;
    }
};

TEST_F(WrapperTest, OpenResults)
{
    EXPECT_EQ(w.open(), CPDiscmechWrapper::OPEN_OK);
    EXPECT_TRUE(w.isOpen());
    EXPECT_EQ(w.open(), CPDiscmechWrapper::OPEN_ALREADY);
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.isOpen());
    EXPECT_TRUE(w.close()) << "closing a closed wrapper";

    configure("/nonexistent/libdiscmech.so");
    EXPECT_EQ(w.open(), CPDiscmechWrapper::OPEN_FAILED);
    EXPECT_FALSE(w.isOpen());

    configure(DISCMECH_LIB_213);
    EXPECT_EQ(w.open(), CPDiscmechWrapper::OPEN_WRONG_VERSION);
    EXPECT_TRUE(w.isOpen()) << "a wrong version stays open";
    EXPECT_TRUE(w.close());

    configure(DISCMECH_LIB_300);
    EXPECT_EQ(w.open(), CPDiscmechWrapper::OPEN_OK);
}

TEST_F(WrapperTest, InitFailsWithoutDrive)
{
    ASSERT_EQ(host->stop(), 0);
    EXPECT_EQ(w.open(), CPDiscmechWrapper::OPEN_FAILED);
    EXPECT_FALSE(w.isOpen());
    EXPECT_FALSE(w.pollDrive());
}

TEST_F(WrapperTest, ClosedWrapperCallsNothing)
{
    ZyDrvLaserOnTime lot;
    lot.CD_laser_on_time_in_min = 3;
    EXPECT_FALSE(w.eject());
    EXPECT_FALSE(w.load());
    EXPECT_FALSE(w.selectSlot(1));
    EXPECT_FALSE(w.setDriveAccess(DISCMECH_ACCESS_ENABLE));
    EXPECT_FALSE(w.setDriveSpeed({DISCMECH_MEDIUM_CD, 0}));
    EXPECT_FALSE(w.getLaserOnTimeInfo(lot));
    EXPECT_FALSE(w.pollDrive());
}

TEST_F(WrapperTest, VerboseTurnsOnTheLibrarysCommandTrace)
{
    ASSERT_EQ(w.open(), CPDiscmechWrapper::OPEN_OK);
    EXPECT_TRUE(w.pollDrive());
    EXPECT_EQ(slogCount(":: ATAPI command:"), 0u);
    EXPECT_TRUE(w.close());

    configure(DISCMECH_LIB, 1);
    ASSERT_EQ(w.open(), CPDiscmechWrapper::OPEN_OK);
    EXPECT_TRUE(w.pollDrive());
    EXPECT_GT(slogCount(":: ATAPI command:"), 0u);
}

TEST_F(WrapperTest, OperationsReachTheDrive)
{
    ASSERT_EQ(w.open(), CPDiscmechWrapper::OPEN_OK);
    EXPECT_TRUE(w.pollDrive());
    EXPECT_TRUE(w.eject());
    EXPECT_TRUE(w.setDriveAccess(DISCMECH_ACCESS_ENABLE));
    // This drive has no laser-on time: supported, with the flag 0.
    ZyDrvLaserOnTime lot;
    lot.CD_laser_on_time_in_min = 3;
    EXPECT_TRUE(w.getLaserOnTimeInfo(lot));
    EXPECT_TRUE(lot == ZyDrvLaserOnTime());
}

TEST(WrapperConversion, DriveSpeed)
{
    struct Row
    {
        uint32_t medium, speed, libMedium, libSpeed;
        bool replaced;
    } const rows[] = {
        {0, 1, DISCMECH_MEDIUM_CD, 1, true},   {4, 0, DISCMECH_MEDIUM_CD, 0, true},
        {1, 1, DISCMECH_MEDIUM_DVD, 1, false}, {3, 0, DISCMECH_MEDIUM_BD, 0, false},
        {2, 7, DISCMECH_MEDIUM_CD, 0, false},
    };
    for (auto const& r : rows)
    {
        bool replaced = !r.replaced;
        ZyDrvDriveSpeed const s = CPDiscmechWrapper::librarySpeed({r.medium, r.speed}, &replaced);
        EXPECT_EQ(s.medium, r.libMedium) << r.medium;
        EXPECT_EQ(s.speedMode, r.libSpeed) << r.speed;
        EXPECT_EQ(replaced, r.replaced) << r.medium;
    }
}

TEST(WrapperConversion, LaserOnTime)
{
    discmech_laserontime_info_t raw{};
    uint8_t const groups[5][4] = {{0xFF, 0x01, 0x02, 0x03},
                                  {0xFF, 0x00, 0x00, 0x2A},
                                  {0x00, 0x12, 0x34, 0x56},
                                  {0x00, 0x00, 0x01, 0x00},
                                  {0x01, 0x02, 0x03, 0x04}};
    std::memcpy(raw.dvd, groups[0], 4);
    std::memcpy(raw.cd, groups[1], 4);
    std::memcpy(raw.bd_high, groups[2], 4);
    std::memcpy(raw.bd_low, groups[3], 4);
    std::memcpy(raw.sum, groups[4], 4);

    ZyDrvLaserOnTime out;
    ASSERT_TRUE(CPDiscmechWrapper::convertLaserOnTime(0, raw, out));
    EXPECT_EQ(out.isLaserOnTimeSupported, 1u);
    EXPECT_EQ(out.DVD_laser_on_time_in_min, 0x010203u);
    EXPECT_EQ(out.CD_laser_on_time_in_min, 0x2Au);
    EXPECT_EQ(out.BD_HP_laser_on_time_in_min, 0x123456u);
    EXPECT_EQ(out.BD_LP_laser_on_time_in_min, 0x100u);
    EXPECT_EQ(out.cumulated_laser_on_time_in_min, 0x01020304u);

    EXPECT_TRUE(CPDiscmechWrapper::convertLaserOnTime(DISCMECH_ERR_NOT_SUPPORTED, raw, out));
    EXPECT_TRUE(out == ZyDrvLaserOnTime());
    EXPECT_FALSE(CPDiscmechWrapper::convertLaserOnTime(DISCMECH_ERR_TIMEOUT, raw, out));
    EXPECT_FALSE(CPDiscmechWrapper::convertLaserOnTime(-1, raw, out));
}

// Commands from one thread while another closes and reopens the library,
// as the polling thread does in states 3 and 4: every call answers, none
// reaches an unloaded library.
TEST_F(WrapperTest, ReloadUnderLoad)
{
    ASSERT_EQ(w.open(), CPDiscmechWrapper::OPEN_OK);
    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    std::thread commands(
        [&]
        {
            while (!done.load())
            {
                (void)w.eject();
                (void)w.selectSlot(1);
                answered.fetch_add(2);
            }
        });
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_TRUE(w.close());
        EXPECT_EQ(w.open(), CPDiscmechWrapper::OPEN_OK);
        (void)w.pollDrive();
        // Let the command thread meet each reopened library at least once.
        int const seen = answered.load();
        while (answered.load() < seen + 2)
            std::this_thread::yield();
    }
    done = true;
    commands.join();
    EXPECT_TRUE(w.isOpen());
}

} // namespace
