// The controller base in-process: the update's modules end one after the
// other as they report, a report of a stranger included.
#include <swdl_common/ZySWDLComponentBase.hpp>
#include <swdl_common/ZySWDLEvents.hpp>
#include <swdl_slave/PSwdlDevCtrlConfig.hpp>
#include <swdl_slave/ZySWDLDeviceController.hpp>

#include <testkit/FrameworkTest.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
class ControllerBaseTest : public fwtest::FrameworkTest
{
protected:
    void SetUp() override
    {
        // No job runs here: the queues' executors start no thread.
        bringUp(defaultRows());
        ASSERT_LT(0, fwtest::setTraceLevels("platform_devctrl_collect_swdl_CZySWDLControllerBase", 0xFF));
        mService = startEventThread("EvA");
        ASSERT_NE(32767, mService);
        runIn(mService,
              [this]
              {
                  mConfig.reset(new CPSwdlDevCtrlConfig());
                  mController.reset(new CZySWDLDeviceController(mConfig.get()));
              });
    }
    void TearDown() override
    {
        if (mService != 0xFFFF)
            runIn(mService,
                  [this]
                  {
                      mController.reset();
                      mConfig.reset();
                  });
        fwtest::FrameworkTest::TearDown();
    }

    bool waitLog(std::string const& text, int count)
    {
        return fwtest::waitUntil([&] { return fwtest::countSlog(world(), text) >= count; },
                                 plat::test::scaledTimeout(10000));
    }
    std::size_t modules()
    {
        std::size_t n = 0;
        runIn(mService, [&] { n = mController->getComponents().size(); });
        return n;
    }

    unsigned short mService = 0xFFFF;
    std::unique_ptr<CPSwdlDevCtrlConfig> mConfig;
    std::unique_ptr<CZySWDLDeviceController> mController;
};
} // namespace

TEST_F(ControllerBaseTest, ModulesEndInTurnAndTheLastEndsTheUpdate)
{
    // Job creator and update handler, none started.
    ASSERT_EQ(2u, modules());
    EXPECT_EQ(0, fwtest::countSlog(world(), "Starting next component"));
    // A stranger's report starts the job creator, which reports at once and
    // goes; then the update handler is started.
    CZySWDLComponentBase stranger;
    runIn(mService, [&] { CZySWDLComponentFinishedEvent::create(&stranger)->send(); });
    ASSERT_TRUE(waitLog("Starting next component", 2));
    ASSERT_EQ(1u, modules());
    EXPECT_EQ(0, fwtest::countSlog(world(), "UPD done and finished"));
    // The last one's report ends the update.
    runIn(mService, [&] { static_cast<CZySWDLComponentBase*>(mController->getComponents()[0])->finish(); });
    ASSERT_TRUE(waitLog("UPD done and finished", 1));
    EXPECT_EQ(0u, modules());
    EXPECT_EQ(2, fwtest::countSlog(world(), "Starting next component"));
}
