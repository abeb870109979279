// Cost of one devctl through the command dispatcher, against the cost of
// only moving the request and answer bytes (the baseline).
#include "../tests/NrTestSupport.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace nrtest;

namespace
{
void registerMany(Client& server, int n)
{
    for (int i = 0; i < n; ++i)
    {
        char name[32];
        std::snprintf(name, sizeof name, "bench.If%03d", i);
        server.devctl(DCMD_FND_REGISTER_INTERFACE, registerRequest(name, 1, 0, 1, 999999));
    }
}

void BM_BaselineRequestCopy(benchmark::State& state)
{
    const Bytes request = attachRequest("bench.If050", 1, 0);
    for (auto _ : state)
    {
        FakePort port;
        port.message.assign(16, 0);
        port.message.insert(port.message.end(), request.begin(), request.end());
        port.replyBuf = port.message;
        Bytes copy(296);
        port.msgRead(1, copy.data(), request.size(), 16);
        port.msgWrite(1, copy.data(), 32, 16);
        benchmark::DoNotOptimize(port.replyBuf.data());
    }
}
BENCHMARK(BM_BaselineRequestCopy);

void BM_AttachDetach(benchmark::State& state)
{
    Nameregistry core;
    core.init(nullptr, nullptr, "/nonexistent.cfg", 0, false, false);
    Client server(core), client(core);
    registerMany(server, static_cast<int>(state.range(0)));
    const Bytes request = attachRequest("bench.If050", 1, 0);
    Bytes detach;
    version(detach);
    u32(detach, 0);
    detach.resize(16, 0);
    for (auto _ : state)
    {
        const Answer a = client.devctl(DCMD_FND_ATTACH_INTERFACE, request);
        std::memcpy(detach.data() + 8, a.data.data() + 24, 8);
        benchmark::DoNotOptimize(client.devctl(DCMD_FND_DETACH_INTERFACE, detach).devInfo);
    }
}
BENCHMARK(BM_AttachDetach)->Arg(100);

void BM_GetInterfaceList(benchmark::State& state)
{
    Nameregistry core;
    core.init(nullptr, nullptr, "/nonexistent.cfg", 0, false, false);
    Client server(core), client(core);
    const int n = static_cast<int>(state.range(0));
    registerMany(server, n);
    Bytes request;
    version(request);
    u32(request, static_cast<std::uint32_t>(n));
    for (auto _ : state)
        benchmark::DoNotOptimize(client.devctl(DCMD_FND_GET_INTERFACELIST, request, 260u * n).devInfo);
}
BENCHMARK(BM_GetInterfaceList)->Arg(100);
} // namespace

BENCHMARK_MAIN();
