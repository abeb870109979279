// Event threads and the thread control block controller: attach limits,
// registration, queue order, inline and heap copies, stopping.
#include "ItcFixture.hpp"

#include <hddmgr_safemode/THMQueue.hpp>

#include <plat/neutrino.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace
{

using namespace itc_test;

class CNamedService : public CHMTCBService
{
public:
    explicit CNamedService(const char* name) : CHMTCBService(name) {}
    void handleTCBEvent(void* data, bool isCopy) override
    {
        std::lock_guard<std::mutex> g(mutex);
        std::vector<unsigned char> bytes(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
        got.push_back(bytes);
        copies.push_back(isCopy);
        heapBlocks.push_back(CHMEventThread::heapBlocksInUse());
        threads.push_back(plat_thread_self());
    }
    void* tcbAllocContext(uint8_t tcbId) override
    {
        ++allocated;
        return new int(tcbId);
    }
    void tcbFreeContext(void* context) override
    {
        ++freed;
        delete static_cast<int*>(context);
    }
    std::mutex mutex;
    int size = 0;
    std::vector<std::vector<unsigned char>> got;
    std::vector<bool> copies;
    std::vector<int> heapBlocks;
    std::vector<int> threads;
    std::atomic<int> allocated{0};
    std::atomic<int> freed{0};
};

class ItcController : public ItcTest
{
};

TEST_F(ItcController, RegistrationLimitsAndDuplicateNames)
{
    std::vector<std::unique_ptr<CNamedService>> services;
    std::vector<std::string> names;
    for (int i = 0; i < 127; ++i)
        names.push_back("service" + std::to_string(i));
    for (int i = 0; i < 126; ++i)
    {
        services.emplace_back(new CNamedService(names[size_t(i)].c_str()));
        ASSERT_EQ(0, CHMTCBController::instance().registerService(services.back().get())) << i;
        EXPECT_EQ(i, services.back()->serviceId());
    }
    CNamedService extra(names[126].c_str());
    EXPECT_EQ(EINVAL, CHMTCBController::instance().registerService(&extra));
    EXPECT_FALSE(extra.isRegistered());

    CHMTCBController::instance().resetForTests();
    CNamedService a("same"), b("same"), unnamed(nullptr);
    EXPECT_EQ(0, CHMTCBController::instance().registerService(&a));
    EXPECT_EQ(EEXIST, CHMTCBController::instance().registerService(&b));
    EXPECT_EQ(EINVAL, CHMTCBController::instance().registerService(&unnamed));
    EXPECT_EQ(1, logCount("Ignore, id=<NULLStr>, state=0, serviceCnt=1!"));

    // Once a thread attached, no service registers any more.
    CHMEventThread thread("Late", nullptr);
    thread.start(true, -1);
    CNamedService late("late");
    EXPECT_EQ(EINVAL, CHMTCBController::instance().registerService(&late));
    thread.stop(true);
    EXPECT_EQ(1, a.allocated.load());
    EXPECT_EQ(1, a.freed.load());
}

TEST_F(ItcController, TwentyAttachesAlsoAfterDetachesAndFullThreadNames)
{
    CNamedService service("counting");
    ASSERT_EQ(0, CHMTCBController::instance().registerService(&service));
    std::vector<std::unique_ptr<CHMEventThread>> threads;
    for (int i = 0; i < 3; ++i)
    {
        threads.emplace_back(new CHMEventThread(("early" + std::to_string(i)).c_str(), nullptr));
        threads.back()->start(true, -1);
    }
    // Detached threads keep their slots.
    for (auto& t : threads)
        t->stop(true);
    threads.clear();
    for (int i = 3; i < 21; ++i)
    {
        threads.emplace_back(new CHMEventThread(("worker" + std::to_string(i)).c_str(), nullptr));
        threads.back()->start(true, -1);
    }
    EXPECT_EQ(20, CHMTCBController::instance().threadsCount());
    EXPECT_EQ(20, service.allocated.load());

    int tcb19 = -2, tcb20 = -2;
    std::string name19;
    ASSERT_TRUE(runOn(*threads[16],
                      [&]
                      {
                          tcb19 = CHMTCBController::instance().currentTcbId();
                          char name[PLAT_THREAD_NAME_MAX + 1] = {};
                          plat_thread_get_name(plat_thread_self(), name, sizeof name);
                          name19 = name;
                      }));
    ASSERT_TRUE(runOn(*threads[17], [&] { tcb20 = CHMTCBController::instance().currentTcbId(); }));
    EXPECT_EQ(19, tcb19);
    EXPECT_EQ(-1, tcb20); // the 21st attach
    EXPECT_NE(std::string::npos, name19.find(",tcb_id=19]_worker19")) << name19;
    EXPECT_EQ(0u, name19.find("tcb[tid="));
    for (auto& t : threads)
        t->stop(true);
    EXPECT_EQ(20, service.freed.load());
}

TEST_F(ItcController, InlineAndHeapCopiesOfTcbEvents)
{
    CNamedService service("copies");
    ASSERT_EQ(0, CHMTCBController::instance().registerService(&service));
    CHMEventThread thread("Copies", nullptr);
    thread.start(true, -1);
    const unsigned char four[4] = {1, 2, 3, 4};
    const unsigned char five[5] = {5, 6, 7, 8, 9};
    service.size = 4;
    ASSERT_EQ(1, CHMTCBController::instance().doSendEventInlined(0, &service, four, 4));
    ASSERT_TRUE(runOn(thread, [] {}));
    service.size = 5;
    ASSERT_EQ(1, CHMTCBController::instance().doSendEventInlined(0, &service, five, 5));
    ASSERT_TRUE(runOn(thread, [] {}));
    EXPECT_EQ(0, CHMTCBController::instance().doSendEventInlined(7, &service, five, 5)); // no such thread
    thread.stop(true);

    ASSERT_EQ(2u, service.got.size());
    EXPECT_EQ(std::vector<unsigned char>(four, four + 4), service.got[0]);
    EXPECT_EQ(std::vector<unsigned char>(five, five + 5), service.got[1]);
    EXPECT_TRUE(service.copies[0]);
    EXPECT_TRUE(service.copies[1]);
    EXPECT_EQ(0, service.heapBlocks[0]);             // travelled in the item itself
    EXPECT_EQ(1, service.heapBlocks[1]);             // a heap block while it is delivered ...
    EXPECT_EQ(0, CHMEventThread::heapBlocksInUse()); // ... freed after
    EXPECT_EQ(1, logCount("Ignore, target thread not active"));
}

// Records the order of plain events.
class COrder : public IHMEventConsumer
{
public:
    void processEvent(int type, void* data) override
    {
        std::lock_guard<std::mutex> g(mutex);
        types.push_back(type);
        seen.push_back(*static_cast<int*>(data));
    }
    std::mutex mutex;
    std::vector<int> types;
    std::vector<int> seen;
};

class CHooks : public IHMEventThreadHooks
{
public:
    void onThreadStart() override { startTid = plat_thread_self(); }
    void onThreadStop() override { stopTid = plat_thread_self(); }
    std::atomic<int> startTid{0};
    std::atomic<int> stopTid{0};
};

TEST_F(ItcTest, StopDeliversEveryEarlierEventInOrderAndRefusesLaterOnes)
{
    CHooks hooks;
    CHMEventThread thread("Flush", &hooks);
    thread.start(false, -1);
    COrder order;
    std::vector<int> values(200);
    for (int i = 0; i < 200; ++i)
    {
        values[size_t(i)] = i;
        ASSERT_EQ(1, thread.sendEvent(&order, &values[size_t(i)]));
    }
    thread.stop(true);
    ASSERT_EQ(200u, order.seen.size());
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(i, order.seen[size_t(i)]);
    EXPECT_EQ(IHMEventConsumer::EVENT_PLAIN, order.types[0]);
    int later = 7;
    EXPECT_EQ(0, thread.sendEvent(&order, &later));
    EXPECT_EQ(0, thread.sendEvent(&order, nullptr));
    EXPECT_EQ(2, logCount("Event is not sent due to inactive state"));
    EXPECT_NE(0, hooks.startTid.load());
    EXPECT_EQ(hooks.startTid.load(), hooks.stopTid.load());

    // A stopped thread starts again.
    thread.start(false, -1);
    EXPECT_EQ(1, thread.sendEvent(&order, &later));
    thread.stop(true);
    EXPECT_EQ(7, order.seen.back());
    thread.stop(true);
    EXPECT_EQ(1, logCount("[Flush] Ignore request, state=STATE_INACTIVE"));
}

// A stop from a thread of higher priority than the senders of the queued
// events is received ahead of their pulses: it still returns once they ran.
TEST_F(ItcTest, StopOvertakingQueuedPulsesReturnsAfterTheirEvents)
{
    CHMEventThread thread("Overtaken", nullptr);
    thread.start(false, -1);
    std::mutex gateMutex;
    std::condition_variable gateCond;
    bool open = false;
    std::atomic<bool> held{false};
    CCall hold(
        [&]
        {
            held = true;
            std::unique_lock<std::mutex> l(gateMutex);
            gateCond.wait(l, [&] { return open; });
        });
    ASSERT_EQ(1, thread.sendEvent(&hold, &hold));
    ASSERT_TRUE(waitUntil([&] { return held.load(); }));

    COrder order;
    std::vector<int> values{1, 2, 3};
    std::atomic<bool> stopped{false};
    std::thread stopper(
        [&]
        {
            const int self = plat_thread_self();
            plat_thread_set_priority(self, 5);
            for (int& v : values)
                thread.sendEvent(&order, &v);
            plat_thread_set_priority(self, 30);
            thread.stop(true);
            stopped = true;
        });
    ASSERT_TRUE(waitUntil([&] { return plat::test::queuedMessages(thread.signalChannelId()) == 1; }));
    {
        std::lock_guard<std::mutex> g(gateMutex);
        open = true;
    }
    gateCond.notify_all();
    const bool returned = waitUntil([&] { return stopped.load(); });
    EXPECT_TRUE(returned);
    if (!returned)
        std::abort(); // the stopper stays blocked on the channel for good
    stopper.join();
    EXPECT_EQ(values, order.seen);
}

TEST(ItcQueue, FiveSlotsMadeInAdvanceThenTheHeap)
{
    THMQueue<int> q;
    for (int i = 0; i < 5; ++i)
        q.push(i);
    EXPECT_EQ(0u, q.heapSlots());
    q.push(5);
    EXPECT_EQ(1u, q.heapSlots());
    int v = -1;
    for (int i = 0; i < 6; ++i)
    {
        ASSERT_TRUE(q.pop(v));
        EXPECT_EQ(i, v);
    }
    EXPECT_EQ(0u, q.heapSlots());
    EXPECT_FALSE(q.pop(v));
}

TEST_F(ItcTest, AMessageFromAnotherProcessIsAnsweredEinval)
{
    CHMEventThread thread("Foreign", nullptr);
    thread.start(false, -1);
    auto p = world.spawn(
        "local", {"hddmgr_safemode_foreign", std::to_string(getpid()), std::to_string(thread.signalChannelId())});
    std::string line;
    ASSERT_TRUE(p->readLine(line));
    EXPECT_EQ("result " + std::to_string(EINVAL), line);
    EXPECT_TRUE(runOn(thread, [] {})); // still serving
    thread.stop(true);
    EXPECT_EQ(1, logCount("WARNING_INTERNAL: Unexpected message from [nd "));
}

} // namespace
