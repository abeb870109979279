// The generated classes on their hot paths, each against a baseline of the
// same run:
//
// EchoRoundTrip: requestEcho (u32, string) from the generated kitchen-sink
//   client base in service thread A to the generated stub in service thread
//   B, and its response back to the client's handler, which sends the next
//   one; against a bare mutex and condition-variable round trip between two
//   threads (MutexCondvarRoundTrip).
// RecordWriteRead: the framework-form writer and reader of a kitchen-sink
//   record through a byte stream, against a memcpy of the same bytes there
//   and back (RecordMemcpy).
#include "../../model/tests/ModelTestSupport.hpp"
#include "../../runtime/bench/MutexCondvarRoundTrip.hpp"

#include <interfaces/ZyKitchenSinkClientBase.hpp>
#include <interfaces/ZyKitchenSinkStub.hpp>

#include <runtime/ZyInterThreadComm.hpp>
#include <runtime/ZyIntraThreadComm.hpp>

#include <corekit/ZyBinarySemaphore.hpp>
#include <corekit/ZyByteStream.hpp>
#include <plat/test/World.hpp>

#include <benchmark/benchmark.h>
#include <zybench/RatioReporter.hpp>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace
{
constexpr long kRally = 1000;
unsigned short const SRV_A = 1, SRV_B = 2;

std::unique_ptr<plat::test::World> gWorld;
std::unique_ptr<fwtest::CTableConfigurator> gConfigurator;
ZyTimer::SZyTimerServer* gServer = nullptr;
std::unique_ptr<CZyIntraThreadComm> gRootBlock;

using fwtest::runInThread;

// ---- the echo between the generated client and stub ----

class CEchoStub : public CZyKitchenSinkStub
{
public:
    void requestEcho(tZyUInt32 number, CZyString const& text) override { responseEcho(number, text); }
    void requestFlag(bool) override {}
    void requestAll(ZyKitchenSink::SAll const&) override {}
};

class CEchoComponent : public CZyComponent
{
public:
    CEchoStub stub;
};

CZyComponent* createEcho()
{
    return new CEchoComponent;
}

class CEchoClient : public CZyKitchenSinkClientBase
{
public:
    CEchoClient() : CZyKitchenSinkClientBase("Bench") {}
    void componentConnected(CZyProxyBase&) override { connected = true; }
    void componentDisconnected(CZyProxyBase&) override { connected = false; }
    void responseEcho(tZyUInt32 number, CZyString const& text) override
    {
        if (remaining > 0 && --remaining == 0)
        {
            done->unlock();
            return;
        }
        if (getProxy()->requestEcho(*this, number + 1, text) < 0)
        {
            failed = true;
            done->unlock();
        }
    }
    std::atomic<bool> connected{false};
    bool failed = false;
    long remaining = 0;
    CZyBinarySemaphore* done = nullptr;
};
CEchoClient* gClient = nullptr;

CZyComponentRegistry::CZyEntry const kEntries[] = {
    {"Bench.ZyKitchenSink", CZyComponentAddress(SRV_B, 1), 1, false, false, 1, 2, true, true, false, false},
};
CZyComponentMux::tCreator const kCreatorsA[] = {nullptr};
CZyComponentMux::tCreator const kCreatorsB[] = {nullptr, &createEcho};

// false when a request could not be sent
bool rally(long count)
{
    CZyBinarySemaphore done(false);
    runInThread(SRV_A,
                [&]
                {
                    gClient->remaining = count;
                    gClient->done = &done;
                    gClient->failed = gClient->getProxy()->requestEcho(*gClient, 1, "echo") < 0;
                    if (gClient->failed)
                    {
                        done.unlock();
                    }
                });
    done.lock(-1);
    return !gClient->failed;
}

void EchoRoundTrip(benchmark::State& state)
{
    for (auto _ : state)
    {
        if (!rally(kRally))
        {
            state.SkipWithError("a request was refused");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRally);
}

void MutexCondvarRoundTrip(benchmark::State& state)
{
    fwbench::mutexCondvarRoundTrips(state, kRally);
}

// ---- a record in the framework form ----

ZyKitchenSink::SAll makeRecord()
{
    ZyKitchenSink::SAll all;
    all.flag = true;
    all.ratio = 0.25;
    all.colour = ZyKitchenSink::COLOUR_BLUE;
    for (tZyUInt16 k = 0; k < 16; ++k)
    {
        all.shorts.push_back(k);
    }
    all.names.insert(1u, CZyString("first"));
    all.names.insert(2u, CZyString("second"));
    all.choice.tag = 2;
    all.choice.text = "choice";
    all.data = CZyBuffer(32u);
    std::memset(all.data.getBuffer(), 7, 32u);
    all.offset = -5;
    return all;
}

void RecordWriteRead(benchmark::State& state)
{
    ZyKitchenSink::SAll const all = makeRecord();
    ZyKitchenSink::SAll back;
    CZyByteStream stream(1024);
    for (auto _ : state)
    {
        stream.clear();
        ZyKitchenSink::ZyWriteSAll(stream, all);
        ZyKitchenSink::ZyReadSAll(stream, back);
        benchmark::DoNotOptimize(back);
    }
    if (stream.isReadFailed() || !(back == all))
    {
        state.SkipWithError("the record did not read back");
    }
    state.SetItemsProcessed(state.iterations());
}

void RecordMemcpy(benchmark::State& state)
{
    CZyByteStream stream(1024);
    ZyKitchenSink::ZyWriteSAll(stream, makeRecord());
    std::vector<unsigned char> const image(stream.getData(), stream.getData() + stream.getLength());
    std::vector<unsigned char> wire(image.size()), back(image.size());
    for (auto _ : state)
    {
        std::memcpy(wire.data(), image.data(), image.size());
        benchmark::ClobberMemory();
        std::memcpy(back.data(), wire.data(), wire.size());
        benchmark::DoNotOptimize(back.data());
    }
    state.SetItemsProcessed(state.iterations());
}

bool bringUp()
{
    gWorld.reset(new plat::test::World());
    gWorld->enter();
    std::vector<fwtest::SThreadRow> rows = {{"Root", 0, fwtest::defaultParam(), ""},
                                            {"SrvA", SRV_A, fwtest::defaultParam(), ""},
                                            {"SrvB", SRV_B, fwtest::defaultParam(), ""}};
    gConfigurator.reset(new fwtest::CTableConfigurator(rows));
    gServer = ZyTimer::createTimerServer(16);
    if (gServer == nullptr)
    {
        return false;
    }
    CZyInterThreadComm::sInstance.setUp(8);
    CZyThread::SZySetupParams params = {"Root", "fw_codegen_bench", 8, -1, 0, gServer, false, 0, gConfigurator.get()};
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
        modeltest::startServiceThread("SrvB", b, *gServer) != SRV_B)
    {
        return false;
    }
    runInThread(SRV_A, [] { gClient = new CEchoClient; });
    for (int tries = 0; tries < 10000 && !gClient->connected.load(); ++tries)
    {
        runInThread(SRV_A, [] {});
    }
    return gClient->connected.load() && rally(1);
}

void bringDown()
{
    runInThread(SRV_A, [] { delete gClient; });
    for (unsigned short id : {SRV_B, SRV_A})
    {
        CZyThread::join(id);
    }
    gRootBlock.reset();
    CZyThread::tearDown();
    CZyInterThreadComm::sInstance.tearDown();
    ZyTimer::destroyTimerServer(gServer);
}
} // namespace

BENCHMARK(MutexCondvarRoundTrip)->UseRealTime()->Repetitions(5);
BENCHMARK(EchoRoundTrip)->UseRealTime()->Repetitions(5);
BENCHMARK(RecordMemcpy)->Repetitions(5);
BENCHMARK(RecordWriteRead)->Repetitions(5);

int main(int argc, char** argv)
{
    std::vector<char*> storage;
    if (!zybench::initInterleaved(argc, argv, storage))
    {
        return 1;
    }
    if (!bringUp())
    {
        std::fprintf(stderr, "fw_codegen_bench: cannot bring the framework process up\n");
        return 1;
    }
    zybench::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.printRatio("EchoRoundTrip", "MutexCondvarRoundTrip", 1.5);
    reporter.printRatio("RecordWriteRead", "RecordMemcpy");
    bringDown();
    benchmark::Shutdown();
    return 0;
}
