// The update container reader against zlib alone. BM_Unpack/v2 feeds a
// version-2 stream (8 MiB of module payload in stream containers of 64 KiB)
// in 4 KiB transfer blocks through the container handler: inflate, cut, the
// CRC of every container, up to the destroyed container. BM_ZlibInflate
// inflates the same compressed bytes in 16 KiB steps into a reused buffer.
// BM_Unpack/v1 reads the same containers uncompressed, against a plain copy
// plus CRC-32 of the same bytes (BM_CopyCrc). Items are payload bytes.
#include <swdl_container/SwdlDataContainer.hpp>
#include <swdl_container/SwdlDataContainerHandler.hpp>

#include <swdl_pack/SwdlPackWriter.hpp>

#include <zybench/RatioReporter.hpp>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr std::size_t kPayload = 8u << 20;
constexpr std::size_t kContainer = 64u << 10;
constexpr std::size_t kBlock = 4096;

using swdlpack::container;
using swdlpack::putLE;

// Mixed text and binary from a fixed seed: runs of words, and runs of
// little-endian records with slowly changing fields, as images carry them.
std::string payload()
{
    static char const* const words[] = {"update", "module", "flash", "boot", "kernel", "image", "config", "=",
                                        ";",      "\n",     "0x",    "CPU",  "Intel",  "data",  "block",  " "};
    std::mt19937 rng(93);
    std::string p;
    p.reserve(kPayload);
    std::uint32_t counter = 0;
    while (p.size() < kPayload)
    {
        std::size_t const run = 512 + rng() % 2048;
        if (rng() % 2 == 0)
        {
            while (p.size() < kPayload && run > 0 && p.size() % 4096 < 4000)
            {
                p += words[rng() % 16];
                if (rng() % 8 == 0)
                    break;
            }
        }
        else
        {
            for (std::size_t i = 0; i < run / 8 && p.size() < kPayload; ++i)
            {
                counter += 1 + rng() % 4;
                putLE(p, counter, 4);
                putLE(p, rng() % 64, 4);
            }
        }
    }
    p.resize(kPayload);
    return p;
}

std::string modules(std::string const& data, bool crc)
{
    std::string const header = "Name=bench;CPU=Intel;";
    unsigned const blocks = static_cast<unsigned>(data.size() / kContainer);
    std::string s = container(2, 1, blocks, header.data(), header.size(), crc);
    for (unsigned b = 0; b < blocks; ++b)
        s += container(4, 1, b + 1, data.data() + b * kContainer, kContainer, crc);
    return s;
}

std::string compress(std::string const& in)
{
    uLongf n = compressBound(static_cast<uLong>(in.size()));
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<Bytef const*>(in.data()),
              static_cast<uLong>(in.size()), Z_DEFAULT_COMPRESSION);
    out.resize(n);
    return out;
}

struct SStreams
{
    std::string plain;      // the containers behind the protocol header, version 1
    std::string compressed; // the same in version 2, deflated
    std::string v1;
    std::string v2;
    std::size_t inflated = 0;
};

SStreams const& streams()
{
    static SStreams const s = []
    {
        SStreams r;
        std::string const data = payload();
        char v = 1;
        r.plain = modules(data, false);
        r.v1 = container(1, 0, 0, &v, 1, false) + r.plain;
        v = 2;
        std::string const inner = modules(data, true);
        r.inflated = inner.size();
        r.compressed = compress(inner);
        r.v2 = container(1, 0, 0, &v, 1, true) + r.compressed;
        return r;
    }();
    return s;
}

void unpack(benchmark::State& state, std::string const& stream)
{
    std::vector<CZyBuffer> blocks;
    for (std::size_t at = 0; at < stream.size(); at += kBlock)
    {
        std::size_t const n = std::min(kBlock, stream.size() - at);
        CZyBuffer b;
        b.copyTo(stream.data() + at, static_cast<unsigned>(n), 0);
        blocks.push_back(b);
    }
    std::size_t payloadBytes = 0;
    for (auto _ : state)
    {
        CSwdlDataContainerHandler handler;
        payloadBytes = 0;
        for (CZyBuffer const& b : blocks)
        {
            SDataHandler* h = handler.init(1, b, 0);
            while (handler.haveEnoughData(h) && handler.getError(h) == 0)
            {
                CSwdlDataContainer* c = handler.createContainer(h);
                if (c == nullptr || !c->isValid())
                {
                    state.SkipWithError("container refused");
                    return;
                }
                payloadBytes += c->getSize();
                handler.destroyContainer(c);
            }
        }
        benchmark::DoNotOptimize(payloadBytes);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * payloadBytes));
}

void BM_ZlibInflate(benchmark::State& state)
{
    std::string const& in = streams().compressed;
    std::vector<unsigned char> out(16384);
    std::size_t produced = 0;
    for (auto _ : state)
    {
        z_stream z;
        std::memset(&z, 0, sizeof z);
        inflateInit(&z);
        produced = 0;
        for (std::size_t at = 0; at < in.size(); at += 16384)
        {
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + at));
            z.avail_in = static_cast<uInt>(std::min<std::size_t>(16384, in.size() - at));
            do
            {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                inflate(&z, Z_NO_FLUSH);
                produced += out.size() - z.avail_out;
            } while (z.avail_out == 0);
        }
        inflateEnd(&z);
        benchmark::DoNotOptimize(produced);
    }
    // The same items as BM_Unpack/v2: the payload bytes in the output.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
    state.counters["inflated"] = static_cast<double>(produced);
}
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);

void BM_CopyCrc(benchmark::State& state)
{
    std::string const& in = streams().plain;
    std::vector<char> out(in.size());
    for (auto _ : state)
    {
        std::memcpy(out.data(), in.data(), in.size());
        uLong crc = ::crc32(0L, reinterpret_cast<Bytef const*>(out.data()), static_cast<uInt>(out.size()));
        benchmark::DoNotOptimize(crc);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}
BENCHMARK(BM_CopyCrc)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> storage;
    zybench::interleaveRepeats(argc, argv, storage);
    benchmark::RegisterBenchmark("BM_Unpack/v2", [](benchmark::State& s) { unpack(s, streams().v2); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Unpack/v1", [](benchmark::State& s) { unpack(s, streams().v1); })
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    zybench::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Output rates: the reader's against zlib's alone (time per byte inverted).
    double const v2 = reporter.ratio("BM_ZlibInflate", "BM_Unpack/v2");
    double const v1 = reporter.ratio("BM_CopyCrc", "BM_Unpack/v1");
    if (v2 > 0)
        std::printf("BM_Unpack/v2 output rate / BM_ZlibInflate = %.3f   (goal >= 0.80)\n", v2);
    if (v1 > 0)
        std::printf("BM_Unpack/v1 output rate / BM_CopyCrc = %.3f\n", v1);
    benchmark::Shutdown();
    return 0;
}
