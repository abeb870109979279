// The service-event round trip against the plain-event round trip, in one
// run: a CZyServiceRequestEvent from a proxy address in service thread A
// through thread B's component mux to an installed stub, answered by a
// CZyServiceResponseEvent through A's proxy mux to the proxy
// (ServiceRoundTrip), against a plain internal event bounced between two
// registered consumers of two event threads (PlainEventRoundTrip).
//
// FanOutNotification/<n>: one attribute notification of a stub in service
// thread B to n proxies in service thread A (one cloned event per proxy),
// each proxy handing it to its consumer as a notification event, until
// every consumer has it; against PlainFanOut/<n>: n plain events from thread
// B to n consumers in thread A.
#include "../tests/ModelTestSupport.hpp"
#include "../../runtime/bench/PingPongEvents.hpp"

#include <model/ZyProxyBase.hpp>
#include <model/ZyStubBase.hpp>

#include <runtime/ZyInterThreadComm.hpp>
#include <runtime/ZyIntraThreadComm.hpp>

#include <corekit/ZyBinarySemaphore.hpp>
#include <plat/test/World.hpp>

#include <benchmark/benchmark.h>
#include <zybench/RatioReporter.hpp>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace
{
// Length of one rally, and so of one benchmark iteration. The item counts are multiplied by it,
// which makes the reported rate one per exchange and not one per rally.
constexpr long kRally = 1000;
// bringUp puts these ids into the thread table and checks that each thread it starts really got
// its own.
unsigned short const SRV_A = 1, SRV_B = 2, PING_A = 3, PING_B = 4;

std::unique_ptr<plat::test::World> gWorld;
std::unique_ptr<fwtest::CTableConfigurator> gConfigurator;
ZyTimer::SZyTimerServer* gServer = nullptr;
std::unique_ptr<CZyIntraThreadComm> gRootBlock;

// Runs fn in a thread and waits for it.
void runInThread(unsigned short thread, std::function<void()> fn)
{
    struct CClosure : public CZyInternalEvent
    {
        std::function<void()> fn;
        CZyBinarySemaphore* done = nullptr;
        void dispatchSelf(CZyDispatcher&) const override
        {
            // Gives the thread a component reference before fn runs, with the thread's context id
            // in the low half: 0xFFFF0001 in thread 1.
            CZyComponentReferenceSingleton::setComponentReference(0xFFFF0000u | CZyThread::currentContextID());
            fn();
            // This must come last, because the semaphore is on the caller's stack and may be gone
            // as soon as the caller wakes.
            done->unlock();
        }
    };
    CZyBinarySemaphore done(false);
    CClosure* const event = new CClosure;
    event->fn = std::move(fn);
    event->done = &done;
    event->send(thread);
    // The wait lets fn capture the caller's locals by reference. Never call this from the target
    // thread itself: it would block on an event that it has to dispatch.
    done.lock(-1);
}

// ---- baseline: plain events between two registered consumers ----

using CPlainBall = fwbench::CBall;
using CPlainPlayer = fwbench::CPlayer;
// Both players are created, registered and deleted inside their own threads, see bringUp and
// bringDown.
CPlainPlayer* gPlainA = nullptr;
CPlainPlayer* gPlainB = nullptr;

void PlainEventRoundTrip(benchmark::State& state)
{
    CZyBinarySemaphore done(false);
    for (auto _ : state)
    {
        // The counter and the semaphore are set in the player's own thread before the first ball
        // leaves. runInThread returns once that ball is sent; the lock below waits for the end of
        // the rally.
        runInThread(PING_A,
                    [&]
                    {
                        gPlainA->remaining = kRally;
                        gPlainA->done = &done;
                        (new CPlainBall)->send(PING_B);
                    });
        done.lock(-1);
    }
    state.SetItemsProcessed(state.iterations() * kRally);
}

// ---- service events through both muxes ----

CZyComponentAddress const kStub(SRV_B, 1);

// Answers each request with one response to the address it came from, which keeps the rally going.
class CPingStub : public IZyComponentConsumer
{
public:
    CPingStub() { CZyComponentMux::registerComponent("IfPing", *this); }
    void processEvent(CZyComponentEvent const& event) override
    {
        // The cast is unchecked, so this stub relies on getting request events and nothing else.
        CZyServiceRequestEvent const& request = static_cast<CZyServiceRequestEvent const&>(event);
        CZyServiceResponseEvent* const response =
            new CZyServiceResponseEvent(event.getSource(), ZyServices::RESULT_OK, 0x80000000u);
        // Carries the request's number back so that the response can be matched to it.
        response->setResponseSequenceNumber(request.getRequestSequenceNumber());
        response->send();
    }
};

class CPingComponent : public CZyComponent
{
public:
    CPingStub stub;
};
CZyComponent* createPing()
{
    return new CPingComponent;
}

// Sends the next request from the handler of the previous response, so one request is under way at
// a time and the benchmark measures latency, not throughput.
class CPingProxy : public IZyProxyConsumer
{
public:
    void processEvent(CZyProxyEvent const&) override
    {
        // The last expected response wakes the waiting thread and sends nothing more. If remaining
        // were already 0, the test would fail and another request would go out, so a rally needs a
        // count of at least 1.
        if (remaining > 0 && --remaining == 0)
        {
            done->unlock();
            return;
        }
        request();
    }
    void clearConsumer(void*) override {}
    void request()
    {
        CZyServiceRequestEvent* const e = new CZyServiceRequestEvent(CZyServiceProxyInfo(address, kStub), 0);
        // Numbers start at 1 and run on from one rally to the next.
        e->setRequestSequenceNumber(++sequence);
        e->send();
    }
    // Filled in by bringUp from the proxy registration, and needed before the first request.
    CZyProxyAddress address;
    std::uint32_t sequence = 0;
    long remaining = 0;
    CZyBinarySemaphore* done = nullptr;
};
CPingProxy* gProxy = nullptr;

// The second part of each address is also the creator's place in kCreatorsB: 1 leads to createPing
// and 2 to createFan. Keep both tables in step when adding an interface.
CZyComponentRegistry::CZyEntry const kEntries[] = {
    {"Bench.IfPing", kStub, 1, false, false, 1, 0, true, true, false, false},
    {"Bench.IfFan", CZyComponentAddress(SRV_B, 2), 2, false, false, 1, 0, true, true, false, false},
};
// Thread A creates no components and has just the empty slot 0; it hosts the proxies.
CZyComponentMux::tCreator const kCreatorsA[] = {nullptr};
CZyComponent* createFan();
CZyComponentMux::tCreator const kCreatorsB[] = {nullptr, &createPing, &createFan};

// Starts a rally in thread A and blocks until its last response. The proxy keeps the pointer to
// done afterwards, but the next rally replaces it before sending a request.
void rally(long count)
{
    CZyBinarySemaphore done(false);
    runInThread(SRV_A,
                [&]
                {
                    gProxy->remaining = count;
                    gProxy->done = &done;
                    gProxy->request();
                });
    done.lock(-1);
}

void ServiceRoundTrip(benchmark::State& state)
{
    for (auto _ : state)
    {
        rally(kRally);
    }
    state.SetItemsProcessed(state.iterations() * kRally);
}

// ---- fan-out of one notification ----

int const kFanWidths[] = {1, 8, 32};
// Must not be smaller than the largest entry of kFanWidths, because the plain fan-out uses the
// width as its bound on gFanConsumers.
int const kFanMax = 32;
CZyComponentAddress const kFanStub(SRV_B, 2);
ZyServices::SZyServiceInterfaceData gFanData = {0, 0, 3, 0, false, nullptr};

// Posts fn to a thread without waiting for it.
void postToThread(unsigned short thread, std::function<void()> fn)
{
    // fn may run after the poster has returned, so it should capture by value, as the callers do
    // with width.
    struct CPost : public CZyInternalEvent
    {
        std::function<void()> fn;
        void dispatchSelf(CZyDispatcher&) const override { fn(); }
    };
    CPost* const event = new CPost;
    event->fn = std::move(fn);
    event->send(thread);
}

int gFanRemaining = 0; // touched in thread A only while a round runs
CZyBinarySemaphore* gFanDone = nullptr;

class CFanConsumer : public IZyEventConsumer
{
public:
    // Counts down without a lock because the hits all run in thread A. At width 8, the eighth hit
    // wakes the benchmark.
    void hit()
    {
        if (--gFanRemaining == 0)
        {
            gFanDone->unlock();
        }
    }
};
CFanConsumer* gFanConsumers[kFanMax];

class CFanStub : public CZyStubBase
{
public:
    CFanStub() : CZyStubBase("IfFan", kFanMax * 2, gFanData, mStates) {}
    void processEvent(CZyComponentEvent const& event) override
    {
        // runtime_cast is given a non-const pointer, hence the const_cast; the event is not
        // changed. Anything other than a notify request is ignored.
        CZyServiceRequestEvent const* const r =
            runtime_cast<CZyServiceRequestEvent>(const_cast<CZyComponentEvent*>(&event));
        if (r != nullptr && r->getRequestType() == ZyServices::REQUEST_NOTIFY)
        {
            // Each notify request adds one entry made of the update id and the asking proxy, so a
            // proxy that listens to three attributes appears three times.
            mListeners.insert(Listener(static_cast<int>(r->getUpdateId()), 0, r->getSource()));
        }
    }
    // Looks up the first listener of the attribute and addresses the event to its proxy;
    // sendDataNotification gets that position to start from. The result of the look-up is used as
    // an index unchecked, so call this only after bringUpFanOut has seen the listeners arrive.
    void notify(int attribute)
    {
        int const id = static_cast<int>(ZyServices::ATTRIBUTE_ID_FIRST) + attribute;
        int const first = findFirstListener(id);
        sendDataNotification(first,
                             new CZyServiceResponseEvent(mListeners[static_cast<std::size_t>(first)].mProxy,
                                                         ZyServices::RESULT_DATA_OK, static_cast<unsigned int>(id)));
    }
    std::size_t listenerCount() const { return mListeners.size(); }
    ZyServices::DataStateType mStates[3];
};
// Set by the component's constructor and cleared by its destructor. It is null until the component
// exists, which is why bringUpFanOut tests it.
std::atomic<CFanStub*> gFanStub(nullptr);

class CFanComponent : public CZyComponent
{
public:
    CFanComponent() { gFanStub.store(&stub); }
    ~CFanComponent() override { gFanStub.store(nullptr); }
    CFanStub stub;
};
CZyComponent* createFan()
{
    return new CFanComponent;
}

class CFanProxy;
// The proxy's notification event to its consumer.
class CFanNote : public CZyInternalEvent
{
public:
    CFanNote(CFanProxy& proxy, CFanConsumer* consumer) : mProxy(proxy), mConsumer(consumer) {}
    void dispatchSelf(CZyDispatcher&) const override;

private:
    CFanProxy& mProxy;
    CFanConsumer* mConsumer;
};

class CFanProxy : public CZyProxyBase
{
public:
    // The proxy starts with one instance counted, which bringDownFanOut gives back through
    // freeProxyInstance.
    CFanProxy() : CZyProxyBase(nullptr, kFanStub, 4, gFanData, mStates) { mInstanceCount = 1; }
    void processEvent(CZyProxyEvent const& event) override
    {
        CZyServiceResponseEvent const& r = static_cast<CZyServiceResponseEvent const&>(event);
        // The attribute is marked valid before the listeners are told about it.
        setStates(r.getUpdateId(), ZyServices::DATA_STATE_VALID);
        notifyListeners(static_cast<int>(r.getUpdateId()), static_cast<int>(r.getUpdateId()), r.getResultType(), 0,
                        false);
    }
    void releaseResponse() override {}
    // Queues the note to the proxy's own thread instead of calling the consumer directly, so the
    // measured path includes this second event.
    void sendNotificationEvent(int, ZyServices::ResultType, int, void* consumer) override
    {
        (new CFanNote(*this, static_cast<CFanConsumer*>(consumer)))->send(CZyThread::currentContextID());
    }
    ZyServices::DataStateType mStates[3];
};
CFanProxy* gFanProxies[kFanMax];

void CFanNote::dispatchSelf(CZyDispatcher&) const
{
    // The last hit may wake the main thread before the release below has run. Later work on the
    // proxies is posted to thread A and therefore comes after it.
    mConsumer->hit();
    mProxy.freeProxyInstance(nullptr);
}

// A plain event to one consumer.
class CPlainNote : public CZyDirectedEvent
{
public:
    explicit CPlainNote(CFanConsumer& consumer) : CZyDirectedEvent(consumer) {}
    void dispatchSelf(CZyDispatcher& dispatcher) const override
    {
        CZyEvent::dispatchSelf(dispatcher);
        deliverEvent(dispatcher, sClassID, &deliverFunc);
    }
    // The downcast holds because the constructor accepts nothing but a CFanConsumer.
    static void deliverFunc(CZyEvent const&, IZyEventConsumer& consumer) { static_cast<CFanConsumer&>(consumer).hit(); }
};

// Maps a width to the attribute with that many listeners: 1 to 0, 8 to 1 and 32 to 2. Any other
// width falls to attribute 2, so 16 would get 32 hits and end the round at the sixteenth. A new
// width needs an attribute of its own.
int fanAttribute(int width)
{
    return width == 1 ? 0 : (width == 8 ? 1 : 2);
}

void FanOutNotification(benchmark::State& state)
{
    int const width = static_cast<int>(state.range(0));
    CZyBinarySemaphore done(false);
    gFanDone = &done;
    for (auto _ : state)
    {
        // Written by the main thread before the post. The previous round's last hit has already
        // happened by then, so no consumer is still counting.
        gFanRemaining = width;
        postToThread(SRV_B, [width] { gFanStub.load()->notify(fanAttribute(width)); });
        done.lock(-1);
    }
    // One item is a whole round, whatever its width, and PlainFanOut counts the same way; compare
    // the two at equal widths.
    state.SetItemsProcessed(state.iterations());
}

void PlainFanOut(benchmark::State& state)
{
    int const width = static_cast<int>(state.range(0));
    CZyBinarySemaphore done(false);
    gFanDone = &done;
    for (auto _ : state)
    {
        gFanRemaining = width;
        // The loop runs in thread B so that the plain events cross from B to A just as the
        // notifications do.
        postToThread(SRV_B,
                     [width]
                     {
                         for (int k = 0; k < width; ++k)
                         {
                             (new CPlainNote(*gFanConsumers[k]))->send(SRV_A);
                         }
                     });
        done.lock(-1);
    }
    state.SetItemsProcessed(state.iterations());
}

// Proxy i listens to attribute 2, the first 8 to 1, the first to 0.
bool bringUpFanOut()
{
    // Consumers and proxies are made in thread A, where their events are later dispatched.
    runInThread(SRV_A,
                []
                {
                    for (int i = 0; i < kFanMax; ++i)
                    {
                        gFanConsumers[i] = new CFanConsumer;
                        gFanProxies[i] = new CFanProxy;
                        for (int a = 0; a < 3; ++a)
                        {
                            // Proxy 0 passes for all three attributes, proxy 5 for attributes 1
                            // and 2, and proxy 20 for attribute 2 alone.
                            if (i < kFanWidths[a])
                            {
                                gFanProxies[i]->setNotification(static_cast<int>(ZyServices::ATTRIBUTE_ID_FIRST) + a,
                                                                gFanConsumers[i]);
                            }
                        }
                    }
                });
    // One entry per proxy and attribute, 41 in all. It must change together with kFanWidths.
    std::size_t const expected = 1 + 8 + 32;
    // The registrations reach the stub as events, so their arrival has to be polled. Each try is a
    // round trip through thread B's queue, and the number of tries is limited so that a lost
    // registration ends in failure and not in a hang.
    for (int tries = 0; tries < 10000; ++tries)
    {
        std::size_t count = 0;
        runInThread(SRV_B,
                    [&]
                    {
                        CFanStub const* const stub = gFanStub.load();
                        count = stub != nullptr ? stub->listenerCount() : 0;
                    });
        if (count == expected)
        {
            return true;
        }
    }
    return false;
}

void bringDownFanOut()
{
    runInThread(SRV_A,
                []
                {
                    for (int i = 0; i < kFanMax; ++i)
                    {
                        // The proxy was given the consumer's pointer, so it is released before the
                        // consumer is deleted.
                        gFanProxies[i]->freeProxyInstance(nullptr);
                        delete gFanConsumers[i];
                    }
                });
}

// Body of the two plain threads. The start argument is the timer server, which the event loop
// needs.
void eventThread(void* server, CZyThread&)
{
    fwtest::CEventThread loop(*static_cast<ZyTimer::SZyTimerServer*>(server));
    CZyThread::run(loop);
}

bool bringUp()
{
    gWorld.reset(new plat::test::World());
    gWorld->enter();
    std::vector<fwtest::SThreadRow> rows = {{"Root", 0, fwtest::defaultParam(), ""},
                                            {"SrvA", SRV_A, fwtest::defaultParam(), ""},
                                            {"SrvB", SRV_B, fwtest::defaultParam(), ""},
                                            {"PingA", PING_A, fwtest::defaultParam(), ""},
                                            {"PingB", PING_B, fwtest::defaultParam(), ""}};
    gConfigurator.reset(new fwtest::CTableConfigurator(rows));
    // Created early because the thread set-up, the root block and the threads below all take it.
    gServer = ZyTimer::createTimerServer(16);
    if (gServer == nullptr)
    {
        return false;
    }
    CZyInterThreadComm::sInstance.setUp(8);
    CZyThread::SZySetupParams params = {"Root", "fw_model_bench", 8, -1, 0, gServer, false, 0, gConfigurator.get()};
    if (!CZyThread::setUp(params))
    {
        return false;
    }
    gRootBlock.reset(new CZyIntraThreadComm(*gServer));
    if (!gRootBlock->setUp())
    {
        return false;
    }
    CZyComponentRegistry const registry(kEntries, 2);
    modeltest::SServiceSetup const a = {kCreatorsA, 1, CZyComponentAddress(), registry, nullptr};
    modeltest::SServiceSetup const b = {kCreatorsB, 3, CZyComponentAddress(), registry, nullptr};
    // The chain stops at the first thread that fails to start or comes up under an unexpected id,
    // since the addresses above are built from fixed ids.
    if (modeltest::startServiceThread("SrvA", a, *gServer) != SRV_A ||
        modeltest::startServiceThread("SrvB", b, *gServer) != SRV_B ||
        CZyThread::start(&eventThread, gServer, "PingA") != PING_A ||
        CZyThread::start(&eventThread, gServer, "PingB") != PING_B)
    {
        return false;
    }
    runInThread(SRV_A,
                []
                {
                    // Registered from inside thread A, so that the responses come back to that
                    // thread.
                    gProxy = new CPingProxy;
                    gProxy->address = CZyProxyMux::registerProxy(*gProxy, "Bench.IfPing");
                });
    runInThread(PING_A,
                []
                {
                    gPlainA = new CPlainPlayer;
                    gPlainA->peer = PING_B;
                    // The listener is added in the thread that will receive the balls, and
                    // likewise for player B below.
                    CZyEvent::addListener(CPlainBall::sClassID, *gPlainA);
                });
    runInThread(PING_B,
                []
                {
                    gPlainB = new CPlainPlayer;
                    gPlainB->peer = PING_A;
                    CZyEvent::addListener(CPlainBall::sClassID, *gPlainB);
                });
    rally(1); // the first request creates the component
    // The fan-out is set up only if the ping proxy got a valid address.
    return gProxy->address.isValid() && bringUpFanOut();
}

// Undoes bringUp roughly in reverse. What lives in a thread is deleted there while the thread
// still runs; then the threads are joined, and the timer server they were given goes last.
void bringDown()
{
    bringDownFanOut();
    runInThread(PING_A, [] { delete gPlainA; });
    runInThread(PING_B, [] { delete gPlainB; });
    // Thread B with the stubs is joined before thread A with the proxies.
    for (unsigned short id : {PING_B, PING_A, SRV_B, SRV_A})
    {
        CZyThread::join(id); // the proxy mux deletes the proxy
    }
    gRootBlock.reset();
    CZyThread::tearDown();
    CZyInterThreadComm::sInstance.tearDown();
    ZyTimer::destroyTimerServer(gServer);
}
} // namespace

// The work happens in other threads while the benchmark thread waits, so its CPU time would miss
// nearly all of it; real time is measured instead.
BENCHMARK(PlainEventRoundTrip)->UseRealTime();
BENCHMARK(ServiceRoundTrip)->UseRealTime();
// The arguments repeat kFanWidths, from which main builds the names for its ratios. Keep the lists
// equal.
BENCHMARK(PlainFanOut)->Arg(1)->Arg(8)->Arg(32)->UseRealTime();
BENCHMARK(FanOutNotification)->Arg(1)->Arg(8)->Arg(32)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Bad arguments end the run before any framework thread is started.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
    {
        return 1;
    }
    if (!bringUp())
    {
        std::fprintf(stderr, "fw_model_bench: cannot bring the framework process up\n");
        return 1;
    }
    // The reporter receives the results during the run, so the ratios can be printed only after
    // it.
    zybench::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.printRatio("ServiceRoundTrip", "PlainEventRoundTrip", 1.15);
    for (int width : kFanWidths)
    {
        // Builds the suffix that the benchmark library adds for an argument, such as "/8", to pair
        // both benchmarks at the same width.
        std::string const n = "/" + std::to_string(width);
        reporter.printRatio("FanOutNotification" + n, "PlainFanOut" + n, 1.5);
    }
    bringDown();
    benchmark::Shutdown();
    return 0;
}
