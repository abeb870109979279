// The sender thread's end, in this test's own process.
#include <testkit/FrameworkProcess.hpp>

#include <transport/ZyDSICommunicationData.hpp>
#include <transport/ZyDSISenderThread.hpp>

#include <model/ZyDSIRemoteSender.hpp>
#include <model/ZyServiceEvents.hpp>

#include <corekit/ZyChannelAccess.hpp>

#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

// Starts a framework process with main, send and receive threads, stops it, and checks that both
// ways of sending a service request then answer false. What the checks need, the master channel id
// and the published sender, is fetched while the process still runs.
TEST(SenderShutdown, NoSendOnceTheSenderEndsAndTheReceiverIsJoined)
{
    plat::test::World world;
    world.enter();
    ZyApplication::SZyDSIConfig dsi = {nullptr, 0u, nullptr, 0u, 1u};
    fwtest::SProcessSetup setup;
    setup.rows = {{"MainThread", 0, fwtest::defaultParam(), ""},
                  {"DSISend", 1, fwtest::defaultParam(), ""},
                  {"DSIReceive", 2, fwtest::defaultParam(), ""}};
    setup.dsi = &dsi;
    setup.registerExports = false;
    fwtest::CFrameworkProcess process(setup);
    ASSERT_TRUE(process.start());
    ASSERT_NE(nullptr, CZyDSISenderThread::spInstance.load());
    CZyDSICommunicationData* const data = CZyDSICommunicationData::getInstance();
    int const master = data->mMasterChannelID.load();
    // Only the channel number is used after this; the shared data is not held across the stop.
    CZyDSICommunicationData::releaseInstance();
    std::unique_ptr<CZyServiceRequestEvent> request(
        new CZyServiceRequestEvent(CZyServiceProxyInfo(CZyProxyAddress(0, 0), CZyComponentAddress(1, 1)), 0u));
    // Fetched before the stop, as a caller might still hold this pointer when the sender has
    // ended.
    IZyDSIRemoteSender* const published = IZyDSIRemoteSender::get();
    ASSERT_NE(nullptr, published);

    EXPECT_EQ(0, process.stop());
    EXPECT_EQ(nullptr, CZyDSISenderThread::spInstance.load());
    EXPECT_FALSE(CZyDSISenderThread::sendServiceRequestEvent(request.get()));
    EXPECT_FALSE(published->sendServiceRequestEvent(*request));
    // The receiver ended and took its channel along.
    int coid = -1;
    // The process id is this one's own, so a failed attach means that the channel number no longer
    // exists here.
    EXPECT_FALSE(ZyChannelAccess::attach(coid, master, static_cast<int>(::getpid()), 0u));
}
