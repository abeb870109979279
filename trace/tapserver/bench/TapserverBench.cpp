// Hot paths of the trace server: framing a record, queueing it for the
// writer, the limiter's decision and decoding the tool's frames. The
// baseline copies the same bytes into a staging stream.
#include <tapserver/ZyConfigurableLoadLimiterStrategy.hpp>
#include <tapserver/ZyTraceConfig.hpp>
#include <tapserver/ZyTraceInterface.hpp>
#include <tapserver/ZyTraceServer.hpp>
#include <tapserver/ZyTracePackager.hpp>
#include <tapserver/ZyTraceWriter.hpp>

#include <benchmark/benchmark.h>
#include <corekit/ZyCRC.hpp>

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace
{
// Times the server's work on single records and on batches within one process. record() makes the
// input, Sink takes the place of the connection in both directions, and Ignore that of the
// receiver of decoded messages. The baselines time copying, checksumming and building a record
// alone, so that the framing and queueing figures can be read against them. The arguments 64 and
// 400 are body sizes in bytes.
struct Ignore : CZyTracePackager::IZyCallback
{
    void operator()(const CZyTraceMessageData& m) override { benchmark::DoNotOptimize(m.getKind()); }
};

// Takes every byte, keeps none.
struct Sink : IZyIOStream
{
    bool waitToRead(int) override { return at < in.getLength(); }
    void ready() override {}
    // Replays the bytes of in without end, so a benchmark can decode the same frame in each
    // iteration. The method is const, hence the mutable position.
    unsigned int doRead(void* d, unsigned int n) const override
    {
        const unsigned k = in.copyTo(d, n, at);
        // Wraps to the start after the last byte: at position 69 of 70, reading one byte gives 70
        // % 70 = 0. For an empty stream the divisor becomes 1, which avoids a division by zero.
        at = (at + k) % (in.getLength() ? in.getLength() : 1);
        return k;
    }
    void flush() override {}
    bool waitToWrite(int) override { return true; }
    unsigned int doWrite(const void*, unsigned int n) override
    {
        bytes += n;
        return n;
    }
    CZyByteStream in;
    mutable unsigned at = 0;
    unsigned long long bytes = 0;
};

// The body counts 0, 1, 2 and so on and starts again at 0 after 255, so a 400-byte body repeats
// from byte 256.
CZyTraceMessageData record(unsigned body)
{
    CZyTraceMessageData m(17, 0x40, static_cast<unsigned short>(body));
    for (unsigned i = 0; i < body; ++i)
    {
        m.writeUInt8(static_cast<tZyUInt8>(i));
    }
    m.finish();
    return m;
}
} // namespace

static void BM_Baseline_CopyRecord(benchmark::State& state)
{
    CZyTraceMessageData m = record(static_cast<unsigned>(state.range(0)));
    CZyByteStream staging;
    for (auto _ : state)
    {
        staging.reserve(400);
        staging.doWrite(m.getStreamPtr(), m.getStreamLength());
        benchmark::DoNotOptimize(staging.getData());
        // Without this the stream would grow with the number of iterations.
        staging.clear();
    }
}
BENCHMARK(BM_Baseline_CopyRecord)->Arg(64)->Arg(400);

static void BM_WritePacket(benchmark::State& state)
{
    Ignore ignore;
    CZyTracePackager packager(ignore);
    Sink sink;
    packager.setInputStream(sink);
    CZyTraceMessageData m = record(static_cast<unsigned>(state.range(0)));
    for (auto _ : state)
    {
        packager.writePacket(m);
    }
    benchmark::DoNotOptimize(sink.bytes);
}
BENCHMARK(BM_WritePacket)->Arg(64)->Arg(400);

// What the writer does with a batch: the frames of 32 records in one write.
static void BM_WritePackets32(benchmark::State& state)
{
    Ignore ignore;
    CZyTracePackager packager(ignore);
    Sink sink;
    packager.setInputStream(sink);
    std::vector<CZyTraceMessageData> records;
    std::vector<const CZyTraceMessageData::CZyBodyStream::SZyData*> batch;
    for (int i = 0; i < 32; ++i)
    {
        records.push_back(record(static_cast<unsigned>(state.range(0))));
    }
    // The pointers refer to memory held by records, so the batch is filled in a second loop, once
    // that vector has stopped growing.
    for (const CZyTraceMessageData& m : records)
    {
        // getStreamPtr() points at the kind field inside the data block, while writePackets()
        // wants the block itself. Subtracting the field's offset steps back to its start.
        batch.push_back(reinterpret_cast<const CZyTraceMessageData::CZyBodyStream::SZyData*>(
            m.getStreamPtr() - offsetof(CZyTraceMessageData::CZyBodyStream::SZyData, kind)));
    }
    for (auto _ : state)
    {
        packager.writePackets(batch.data(), batch.size());
    }
    benchmark::DoNotOptimize(sink.bytes);
    // Counts records rather than batches, which makes the rate comparable with writing them
    // singly.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 32);
}
BENCHMARK(BM_WritePackets32)->Arg(64)->Arg(400);

static void BM_Baseline_Crc(benchmark::State& state)
{
    CZyTraceMessageData m = record(static_cast<unsigned>(state.range(0)));
    for (auto _ : state)
    {
        // A fresh object per round, so that no checksum continues from the previous one.
        CZyCRC crc(CZyCRC::CRC16_CCITT);
        crc.addBytes(m.getStreamPtr(), m.getStreamLength() - 4);
        benchmark::DoNotOptimize(crc.getCRC());
    }
}
BENCHMARK(BM_Baseline_Crc)->Arg(64)->Arg(400);

// A producer builds a record: the baseline of the queueing below.
static void BM_Baseline_BuildRecord(benchmark::State& state)
{
    for (auto _ : state)
    {
        CZyTraceMessageData m = record(64);
        benchmark::DoNotOptimize(m.getStreamPtr());
    }
}
BENCHMARK(BM_Baseline_BuildRecord);

// Builds and queues a record: a full queue, the oldest gives way each time.
static void BM_WriterSendMessage(benchmark::State& state)
{
    Ignore ignore;
    CZyTracePackager packager(ignore);
    CZyTraceWriter writer(packager, 1000);
    // Fills the queue up to the writer's limit first; otherwise the first 1000 timed sends would
    // measure a queue that still has room.
    for (int i = 0; i < 1000; ++i)
    {
        writer.sendMessage(record(64));
    }
    for (auto _ : state)
    {
        writer.sendMessage(record(64));
    }
}
BENCHMARK(BM_WriterSendMessage);

static void BM_LimiterAccept(benchmark::State& state)
{
    char path[] = "/tmp/tapserver-bench-XXXXXX";
    // mkstemp() replaces the X characters in path and creates the file. Just the name is needed,
    // so the descriptor is closed at once.
    const int fd = mkstemp(path);
    if (fd >= 0)
    {
        close(fd);
    }
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before load() reads it.
    std::ofstream(path) << "default:1000000:unlimited\n";
    CZyConfigurableLoadLimiterStrategy strategy(0);
    CZyVolumeLimiterConfigReader::load(path, strategy);
    unlink(path);
    strategy.addProcess(1, "p");
    CZyTraceMessageData m = record(64);
    // Simulated time in nanoseconds: no clock is read, so its cost stays out of the result.
    unsigned long long now = 0;
    for (auto _ : state)
    {
        now += 1000; // 1 us apart: a step every 100000 records
        benchmark::DoNotOptimize(strategy.acceptMessage(now, 1, m));
    }
}
BENCHMARK(BM_LimiterAccept);

static void BM_ReceiveFrame(benchmark::State& state)
{
    Ignore ignore;
    CZyTracePackager packager(ignore, 0);
    Sink sink;
    CZyTraceMessageData m = record(static_cast<unsigned>(state.range(0)));
    // The length goes low byte first: a body of 400 is 0x190 and gives 0x90, 0x01.
    const tZyUInt8 header[4] = {17, 0x40, static_cast<tZyUInt8>(m.getBodyLength()),
                                static_cast<tZyUInt8>(m.getBodyLength() >> 8)};
    CZyTracePackager::frame(header, m.body().getBody(), m.getBodyLength(), sink.in);
    const unsigned steps = sink.in.getLength(); // one byte per step, plus the finish
    packager.setInputStream(sink);
    for (auto _ : state)
    {
        // The bound is inclusive, giving steps + 1 calls. One iteration thus decodes one whole
        // frame and leaves the sink back at the frame's first byte.
        for (unsigned i = 0; i <= steps; ++i)
        {
            packager.readPacket();
        }
    }
}
BENCHMARK(BM_ReceiveFrame)->Arg(64)->Arg(400);

// A process writes ten records in one write: parsed, limited and queued.
static void BM_DeviceWriteOfTenRecords(benchmark::State& state)
{
    CZyTraceConfig config;
    config.setDoWaitForTraceClient(true);
    // Not named again below: ts_send_msg() is a free function that gets no server, so this object
    // has to exist before the loop and stay in scope.
    CZyTraceServer server(config, false);
    CZyByteStream bytes;
    for (int i = 0; i < 10; ++i)
    {
        CZyTraceMessageData m = record(64);
        // The records lie back to back with their headers, as one write delivers them. The
        // reported time is for all ten.
        bytes.doWrite(m.getStreamPtr(), m.getStreamLength());
    }
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(ts_send_msg(42, bytes.getData(), static_cast<int>(bytes.getLength())));
    }
}
BENCHMARK(BM_DeviceWriteOfTenRecords);

BENCHMARK_MAIN();
