// Serialising and sending one message: the framework's wire stream against
// svclink's stream, to a thread of the same process that replies at once.
#include <transport/ZyDSIOStream.hpp>

#include <svclink/DSIBase.hpp>
#include <svclink/DSIStream.hpp>

#include <corekit/ZyChannelAccess.hpp>

#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include <benchmark/benchmark.h>
#include <zybench/RatioReporter.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
SPartyID const kBenchClient = DSI::party(1u, 2u);
SPartyID const kBenchServer = DSI::party(3u, 4u);
int const kSizes[] = {16, 4096, 65536};

// A channel pair whose threads reply to every segment at once.
struct CReplier
{
    CReplier()
    {
        for (int i = 0; i < 2; ++i)
        {
            chid[i] = plat_channel_create(0);
            ZyChannelAccess::attach(coid[i], chid[i], 0, 0u);
            thread[i] = std::thread(
                [this, i]
                {
                    std::vector<std::uint8_t> buffer(4096);
                    for (;;)
                    {
                        int const rcvid = ZyChannelAccess::receiveMessageOrPulse(
                            chid[i], buffer.data(), static_cast<int>(buffer.size()), -1, nullptr);
                        if (rcvid <= 0)
                            return;
                        ZyChannelAccess::reply(rcvid, 0, nullptr, 0);
                    }
                });
        }
    }
    ~CReplier()
    {
        for (int i = 0; i < 2; ++i)
        {
            ZyChannelAccess::sendPulse(coid[i], 1, 0);
            thread[i].join();
            plat_connect_detach(coid[i]);
            plat_channel_destroy(chid[i]);
        }
    }
    int chid[2];
    int coid[2];
    std::thread thread[2];
};

std::unique_ptr<plat::test::World> gBenchWorld;
std::unique_ptr<CReplier> gReplier;

void BM_DSIOStreamSend(benchmark::State& state)
{
    std::vector<std::uint8_t> const payload(static_cast<std::size_t>(state.range(0)), 0x5A);
    std::uint8_t buffer[4096];
    DSI::EventInfo info;
    info.requestType = DSI::REQUEST;
    for (auto _ : state)
    {
        CZyDSIOStream s(gReplier->coid[0], gReplier->coid[1], buffer, sizeof buffer, kBenchClient, kBenchServer, 0u,
                        DSI::DataRequest, 0u);
        s.doWrite(&info, sizeof info);
        s.doWrite(payload.data(), static_cast<unsigned>(payload.size()));
        s.flush();
        if (s.errorOccured())
            state.SkipWithError("send failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SvclinkOStreamSend(benchmark::State& state)
{
    std::vector<std::uint8_t> const payload(static_cast<std::size_t>(state.range(0)), 0x5A);
    CDSIChannel channel;
    channel.mMaster = gReplier->coid[0];
    channel.mSub = gReplier->coid[1];
    for (auto _ : state)
    {
        CDSIOStream s(channel, nullptr, -1, DSI::REQUEST, DSI::DataRequest, 0u, kBenchClient, kBenchServer, 1u);
        s.write(payload.data(), static_cast<unsigned>(payload.size()));
        if (s.send(5000) != 0)
            state.SkipWithError("send failed");
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_DSIOStreamSend)->Arg(16)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_SvclinkOStreamSend)->Arg(16)->Arg(4096)->Arg(65536)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    gBenchWorld.reset(new plat::test::World());
    gBenchWorld->enter();
    gReplier.reset(new CReplier());
    zybench::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    for (int n : kSizes)
    {
        std::string const arg = "/" + std::to_string(n);
        reporter.printRatio("BM_DSIOStreamSend" + arg, "BM_SvclinkOStreamSend" + arg, 1.10);
    }
    gReplier.reset();
    gBenchWorld.reset();
    benchmark::Shutdown();
    return 0;
}
