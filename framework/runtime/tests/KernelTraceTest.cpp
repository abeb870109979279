/*
 * Runs the trace calls against the recording of the test world's "local" node and looks up each
 * expected record by kind, event number and payload hex. The fixture turns on both the recording
 * and the static switch USE_KERNEL_EVENTS, and switches the latter off again afterwards. One test
 * drives threads, a sent event and a timer, then compares hand-built payloads. The other shows
 * that nothing is recorded with the switch off or with a payload that is not made of whole words.
 */
#include <testkit/FrameworkTest.hpp>

#include <runtime/ZyKernelTrace.hpp>
#include <runtime/ZyTimer.hpp>
#include <runtime/ZyWorkerThread.hpp>

#include <atomic>
#include <cstdio>
#include <string>
#include <unistd.h>

using fwtest::FrameworkTest;
using fwtest::waitUntil;

namespace
{
// Little-endian hex of 32-bit words, as the recording holds payloads.
std::string words(std::initializer_list<std::uint32_t> values)
{
    std::string hex;
    for (std::uint32_t v : values)
    {
        // Eight hex digits and the terminator. The low byte comes first, so 0x1234 gives
        // "34120000".
        char b[9];
        std::snprintf(b, sizeof b, "%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
        hex += b;
    }
    return hex;
}

std::uint32_t low32(void const* p)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

class CMarkEvent : public CZyInternalEvent
{
public:
    void dispatchSelf(CZyDispatcher&) const override {}
};

struct SCounter : IZyTimerConsumer
{
    // Atomic because the event thread counts while the test thread polls.
    std::atomic<int> expiries{0};
    void processEvent(CZyTimerEvent const&) override { ++expiries; }
};

class CIdleWorker : public CZyWorkerThread
{
public:
    int execute() override { return -1; }
};

class KernelTraceTest : public FrameworkTest
{
protected:
    void SetUp() override
    {
        FrameworkTest::SetUp();
        world().enableKtrace("local");
        ZyKernelTrace::USE_KERNEL_EVENTS = true;
    }
    void TearDown() override
    {
        // The switch is static and would otherwise stay on after this test object is gone.
        ZyKernelTrace::USE_KERNEL_EVENTS = false;
        FrameworkTest::TearDown();
    }
    bool has(char kind, int event, std::string const& payload)
    {
        for (plat::test::KtraceRecord const& r : world().ktrace("local"))
        {
            // Records of kind 'S' match on kind and number alone; their payload argument is
            // ignored.
            if (r.kind == kind && r.event == event && (kind == 'S' || r.payload == payload))
            {
                return true;
            }
        }
        return false;
    }
};
} // namespace

TEST_F(KernelTraceTest, FrameworkEventsOfOneRunAreRecorded)
{
    std::uint32_t const pid = static_cast<std::uint32_t>(getpid());
    ZyKernelTrace::traceORVEXProcess_intern(0x1234, static_cast<int>(pid), 3);

    unsigned short const eventThread = startEventThread("EvA");
    // The expected thread records below hold the context ids 1 and 2 as literals, so other ids
    // have to stop the test here.
    ASSERT_EQ(1, eventThread);
    unsigned short const worker = TZyThread<CIdleWorker>::start("EvB");
    ASSERT_EQ(2, worker);

    CMarkEvent* mark = nullptr;
    SCounter* counter = nullptr;
    CZyTimer* timer = nullptr;
    runIn(eventThread,
          [&]
          {
              counter = new SCounter;
              ZyKernelTrace::traceThreadStart(ZyKernelTrace::SERVICE_THREAD);
              mark = new CMarkEvent;
              mark->send(CZyThread::CURRENT_CONTEXT_ID, true);
              timer = new CZyTimer(*counter, "ab");
              timer->start(1, 1);
          });
    ASSERT_TRUE(waitUntil([&] { return counter->expiries == 1; }));
    // Taken while the timer still exists; the creation, start and deletion checks below need only
    // the number.
    std::uint32_t const timerAddress = low32(timer);
    runIn(eventThread,
          [&]
          {
              // The timer holds a reference to the counter, so it goes first.
              delete timer;
              delete counter;
          });
    ZyKernelTrace::traceWDogResume();
    ZyKernelTrace::traceWDogTimeout();
    ZyKernelTrace::traceWDogError();

    std::string process = "4f72766578204461746120466f726d6174202000"; // "Orvex Data Format  \0"
    // The 20 text bytes are followed by six words, the last three being the arguments of the
    // process call above.
    process += words({2, 0, 0, 0x1234, pid, 3});
    EXPECT_TRUE(has('C', 0, process));
    EXPECT_TRUE(has('C', 1, words({pid, CZyThread::getOSThreadID(eventThread), (1u << 16) | 0u})));
    // The context id sits in the upper half and the thread type in the lower: 2 and 1 give
    // 0x20001, recorded as "01000200".
    EXPECT_TRUE(has('C', 1, words({pid, CZyThread::getOSThreadID(worker), (2u << 16) | 1u})));
    // The event may be gone by now; only its address is used, never its contents.
    EXPECT_TRUE(has('C', 4, words({low32(mark)})));
    EXPECT_TRUE(has('C', 5, words({low32(mark)})));
    // The name "ab" is filled up with zero bytes to a whole word.
    EXPECT_TRUE(has('C', 14, words({timerAddress}) + "61620000"));
    EXPECT_TRUE(has('C', 15, words({timerAddress})));
    EXPECT_TRUE(has('C', 16, words({timerAddress})));
    EXPECT_TRUE(has('S', 8, ""));
    EXPECT_TRUE(has('S', 9, ""));
    EXPECT_TRUE(has('S', 10, ""));
    EXPECT_TRUE(joinThread(worker));
}

TEST_F(KernelTraceTest, NothingIsRecordedWhileKernelEventsAreOffAndPayloadsMustBeWhole)
{
    ZyKernelTrace::USE_KERNEL_EVENTS = false;
    unsigned short const eventThread = startEventThread("EvA");
    runIn(eventThread,
          [&]
          {
              ZyKernelTrace::traceThreadStart(ZyKernelTrace::SERVICE_THREAD);
              SCounter counter;
              CZyTimer timer(counter, "ab");
              (new CMarkEvent)->send(CZyThread::CURRENT_CONTEXT_ID, true);
          });
    // The marked event is dispatched before the next closure.
    runIn(eventThread, [] {});
    ZyKernelTrace::traceORVEXProcess_intern(1, 2, 3);
    ZyKernelTrace::traceWDogError();
    unsigned char const six[6] = {1, 2, 3, 4, 5, 6};
    // Four bytes are a whole word, so only the switch keeps this one out.
    ZyKernelTrace::addFrameworkUserEvent(ZyKernelTrace::ORVEX_EVENT_PUSH, six, 4);
    EXPECT_TRUE(world().ktrace("local").empty());

    ZyKernelTrace::USE_KERNEL_EVENTS = true;
    // Six bytes are not a multiple of four: no record is made, and the log says why.
    ZyKernelTrace::addFrameworkUserEvent(ZyKernelTrace::ORVEX_EVENT_PUSH, six, sizeof six);
    EXPECT_TRUE(world().ktrace("local").empty());
    EXPECT_LE(1, fwtest::countSlog(world(), "framework events need to be aligned"));
}
