#include <loadercontrol/CPDiscmechWrapper.hpp>
#include <loadercontrol/CPollingThread.hpp>
#include <loadercontrol/PollingEvents.hpp>

#include <testkit/FrameworkTest.hpp>

#include <devsim/test/Host.hpp>

#include <runtime/ZyThread.hpp>

#include <memory>
#include <mutex>
#include <vector>

using fwtest::FrameworkTest;
using fwtest::waitUntil;

namespace
{

// Collects the connection states and door events in the consumer's thread.
class CCollector : public IZyTypedEventConsumer<CConnectionStatusInfoEvent>,
                   public IZyTypedEventConsumer<CDriveInfoEvent>
{
public:
    void processEvent(CConnectionStatusInfoEvent const& e) override
    {
        std::lock_guard<std::mutex> const g(mMutex);
        mStates.push_back(e.getPayload());
        mThread = CZyThread::currentContextID();
    }
    void processEvent(CDriveInfoEvent const& e) override
    {
        std::lock_guard<std::mutex> const g(mMutex);
        mDriveTypes.push_back(e.getPayload().drive_type);
    }
    std::vector<uint32_t> states()
    {
        std::lock_guard<std::mutex> const g(mMutex);
        return mStates;
    }
    size_t driveInfos()
    {
        std::lock_guard<std::mutex> const g(mMutex);
        return mDriveTypes.size();
    }
    unsigned short thread()
    {
        std::lock_guard<std::mutex> const g(mMutex);
        return mThread;
    }

private:
    std::mutex mMutex;
    std::vector<uint32_t> mStates;
    std::vector<uint32_t> mDriveTypes;
    unsigned short mThread = 0;
};

class PollingThreadTest : public FrameworkTest
{
protected:
    void SetUp() override
    {
        auto rows = defaultRows();
        rows.push_back({"DCS2", 9, fwtest::defaultParam(), ""});
        // The logical name runs under its configured one.
        rows.push_back({"PollingThread_LoaderControl", 10, fwtest::defaultParam(), ""});
        rows.push_back({"PollingThread", 11, fwtest::defaultParam(), "PollingThread_LoaderControl"});
        bringUp(rows);
        world().enableSlog("local");
        dcs2 = startEventThread("DCS2");
        ASSERT_NE(dcs2, 32767);
        runIn(dcs2,
              [this]
              {
                  // A consumer belongs to the thread that makes it.
                  collector.reset(new CCollector());
                  CConnectionStatusInfoEvent::addListener(*collector);
                  CDriveInfoEvent::addListener(*collector);
              });
    }
    void TearDown() override
    {
        if (polling != 32767)
        {
            EXPECT_TRUE(CZyThread::join(polling));
        }
        runIn(dcs2,
              [this]
              {
                  CConnectionStatusInfoEvent::removeListener(*collector);
                  CDriveInfoEvent::removeListener(*collector);
                  collector.reset();
              });
        host.reset();
        FrameworkTest::TearDown();
    }

    void startModel()
    {
        host.reset(new devsim::test::HostProcess(world(), "local", {"odd-model", "--profile=6"}));
        ASSERT_TRUE(host->ready());
        ASSERT_EQ(host->command("timing load=0 eject=0"), "ok");
    }

    void startPolling(int32_t periodMs)
    {
        options.libraryPath = DISCMECH_LIB;
        options.pollPeriodMs = periodMs;
        runIn(dcs2, [this] { polling = TZyThread<CPollingThread>::start("PollingThread", options); });
        ASSERT_NE(polling, 32767);
    }

    std::unique_ptr<devsim::test::HostProcess> host;
    std::unique_ptr<CCollector> collector;
    SPollingOptions options;
    unsigned short dcs2 = 32767;
    unsigned short polling = 32767;
};

TEST_F(PollingThreadTest, ConnectedDriveReportsStateOneAndItsInfo)
{
    startModel();
    startPolling(100);
    ASSERT_TRUE(waitUntil([&] { return !collector->states().empty() && collector->driveInfos() > 0; }));
    EXPECT_EQ(collector->states(), std::vector<uint32_t>{1});
    EXPECT_EQ(collector->thread(), dcs2) << "events are delivered in the consumer's thread";
    EXPECT_TRUE(CPDiscmechWrapper::getInstance().isOpen());
    ASSERT_TRUE(CZyThread::join(polling));
    polling = 32767;
    EXPECT_FALSE(CPDiscmechWrapper::getInstance().isOpen()) << "the thread's end closes the library";
}

// The real period: without the drive the library is reopened on the next
// five failing polls, then state 4; the drive's start gives state 1, once.
TEST_F(PollingThreadTest, MissingDriveReopensUntilItAnswers)
{
    startPolling(500);
    ASSERT_TRUE(waitUntil([&] { return collector->states().size() >= 2; }, 20000));
    EXPECT_EQ(collector->states(), (std::vector<uint32_t>{3, 4}));
    EXPECT_FALSE(CPDiscmechWrapper::getInstance().isOpen());
    startModel();
    ASSERT_TRUE(waitUntil([&] { return collector->states().size() >= 3; }, 20000));
    EXPECT_EQ(collector->states(), (std::vector<uint32_t>{3, 4, 1}));
    EXPECT_TRUE(CPDiscmechWrapper::getInstance().isOpen());
}

} // namespace
