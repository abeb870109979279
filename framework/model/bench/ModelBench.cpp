// The service-event round trip against the plain-event round trip, in one
// run: a CZyServiceRequestEvent from a proxy address in service thread A
// through thread B's component mux to an installed stub, answered by a
// CZyServiceResponseEvent through A's proxy mux to the proxy
// (ServiceRoundTrip), against a plain internal event bounced between two
// registered consumers of two event threads (PlainEventRoundTrip).
#include "../tests/ModelTestSupport.hpp"
#include "../../runtime/bench/PingPongEvents.hpp"

#include <runtime/ZyInterThreadComm.hpp>
#include <runtime/ZyIntraThreadComm.hpp>

#include <corekit/ZyBinarySemaphore.hpp>
#include <plat/test/World.hpp>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace
{
constexpr long kRally = 1000;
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
            CZyComponentReferenceSingleton::setComponentReference(0xFFFF0000u | CZyThread::currentContextID());
            fn();
            done->unlock();
        }
    };
    CZyBinarySemaphore done(false);
    CClosure* const event = new CClosure;
    event->fn = std::move(fn);
    event->done = &done;
    event->send(thread);
    done.lock(-1);
}

// ---- baseline: plain events between two registered consumers ----

using CPlainBall = fwbench::CBall;
using CPlainPlayer = fwbench::CPlayer;
CPlainPlayer* gPlainA = nullptr;
CPlainPlayer* gPlainB = nullptr;

void PlainEventRoundTrip(benchmark::State& state)
{
    CZyBinarySemaphore done(false);
    for (auto _ : state)
    {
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

class CPingStub : public IZyComponentConsumer
{
public:
    CPingStub() { CZyComponentMux::registerComponent("IfPing", *this); }
    void processEvent(CZyComponentEvent const& event) override
    {
        CZyServiceRequestEvent const& request = static_cast<CZyServiceRequestEvent const&>(event);
        CZyServiceResponseEvent* const response =
            new CZyServiceResponseEvent(event.getSource(), ZyServices::RESULT_OK, 0x80000000u);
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

class CPingProxy : public IZyProxyConsumer
{
public:
    void processEvent(CZyProxyEvent const&) override
    {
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
        e->setRequestSequenceNumber(++sequence);
        e->send();
    }
    CZyProxyAddress address;
    std::uint32_t sequence = 0;
    long remaining = 0;
    CZyBinarySemaphore* done = nullptr;
};
CPingProxy* gProxy = nullptr;

CZyComponentRegistry::CZyEntry const kEntries[] = {
    {"Bench.IfPing", kStub, 1, false, false, 1, 0, true, true, false, false},
};
CZyComponentMux::tCreator const kCreatorsA[] = {nullptr};
CZyComponentMux::tCreator const kCreatorsB[] = {nullptr, &createPing};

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

// ---- ratios ----

class CRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(std::vector<Run> const& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (Run const& run : runs)
        {
            if (run.run_type == Run::RT_Aggregate ? run.aggregate_name != "median" : run.repetitions > 1)
            {
                continue;
            }
            auto const items = run.counters.find("items_per_second");
            if (items != run.counters.end() && items->second.value > 0)
            {
                mPerItemNs[run.run_name.function_name] = 1e9 / items->second.value;
            }
        }
    }
    void printRatio() const
    {
        auto const a = mPerItemNs.find("ServiceRoundTrip");
        auto const b = mPerItemNs.find("PlainEventRoundTrip");
        if (a != mPerItemNs.end() && b != mPerItemNs.end() && b->second > 0)
        {
            std::printf("\nServiceRoundTrip / PlainEventRoundTrip = %.3f   (%.1f ns / %.1f ns; goal <= 1.15)\n",
                        a->second / b->second, a->second, b->second);
        }
    }

private:
    std::map<std::string, double> mPerItemNs;
};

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
    CZyComponentRegistry const registry(kEntries, 1);
    modeltest::SServiceSetup const a = {kCreatorsA, 1, CZyComponentAddress(), registry, nullptr};
    modeltest::SServiceSetup const b = {kCreatorsB, 2, CZyComponentAddress(), registry, nullptr};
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
                    gProxy = new CPingProxy;
                    gProxy->address = CZyProxyMux::registerProxy(*gProxy, "Bench.IfPing");
                });
    runInThread(PING_A,
                []
                {
                    gPlainA = new CPlainPlayer;
                    gPlainA->peer = PING_B;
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
    return gProxy->address.isValid();
}

void bringDown()
{
    runInThread(PING_A, [] { delete gPlainA; });
    runInThread(PING_B, [] { delete gPlainB; });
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

BENCHMARK(PlainEventRoundTrip)->UseRealTime();
BENCHMARK(ServiceRoundTrip)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
    {
        return 1;
    }
    if (!bringUp())
    {
        std::fprintf(stderr, "fw_model_bench: cannot bring the framework process up\n");
        return 1;
    }
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio();
    bringDown();
    benchmark::Shutdown();
    return 0;
}
