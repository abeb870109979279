// The camera path per picture: its AVTP packets through the parser, the
// picture assembly and the decoder into a pool buffer, against libavcodec
// alone on the same access units, in the same run. A generated 640 x 480
// stream, in memory.
#include <netcam/AVTPAssembler.hpp>
#include <drvlog/Log.hpp>
#include <netcam/VideoDecoder_H264.hpp>
#include <netcam/test/Stream.hpp>

#include <zybench/RatioReporter.hpp>

// Times two ways of decoding one shared, prebuilt stream and compares them at the end. Both
// benchmarks do their setup before the timed loop, then handle one picture per iteration and start
// again at the first after the last. The camera path queues a picture's packets, reassembles them
// and decodes the result; the baseline sends the matching access unit straight to libavcodec.
// Either one stops with an error as soon as an iteration yields no picture, so skipped work can't
// pass for speed.
extern "C"
{
#include <libavcodec/avcodec.h>
}

#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <vector>

namespace
{
const int kWidth = 640, kHeight = 480, kFrames = 50, kGop = 25;

// packets[i] carries the same picture as units[i], so both benchmarks decode the same content in
// the same order.
struct Stream
{
    std::vector<netcam::test::Bytes> units;                // Annex B access units
    std::vector<std::vector<netcam::test::Bytes>> packets; // each picture's packets
};

const Stream& stream()
{
    // Built on the first call and kept for the process, so the encoding cost stays outside both
    // timed loops.
    static Stream s = []
    {
        Stream st;
        st.units = netcam::test::encodeNumberedStream(kWidth, kHeight, kFrames, kGop);
        netcam::test::AvtpForm form;
        for (const auto& u : st.units)
        {
            std::vector<netcam::test::Picture> pics = netcam::test::splitPictures(u.data(), u.size());
            st.packets.push_back(netcam::test::packetize(pics, form));
            // The 8-bit sequence number runs on across pictures and wraps: 250 plus 10 packets
            // gives 4. A gap here would look like packet loss to the parser.
            form.firstSeq = uint8_t(form.firstSeq + st.packets.back().size());
            form.firstTimestamp += form.timestampStep;
        }
        return st;
    }();
    return s;
}

void BM_NetcamDecode(benchmark::State& state)
{
    const Stream& s = stream();
    // Also keeps the loop from indexing an empty list or taking a remainder by zero.
    if (s.units.empty())
    {
        state.SkipWithError("no libx264 encoder");
        return;
    }
    // Declaration order matters: the decoder points to the pool and the pool refers to its source,
    // so destruction must run in reverse.
    netcam::test::MemoryBuffers memory;
    CDisplayBufferPool pool(memory);
    CVideoDecoder_H264 decoder(pool);
    if (decoder.open("ivahd_vidsvr", "h264", 10000000, 30, kWidth, kHeight) != 0)
    {
        state.SkipWithError("decoder open failed");
        return;
    }
    CEthernetPacketQueue queue;
    queue.init();
    CAVTPAssembler assembler;
    std::vector<uint8_t> frame(512 * 1024);
    size_t i = 0;
    int64_t pictures = 0;
    for (auto _ : state)
    {
        for (const auto& p : s.packets[i])
            queue.push(uint32_t(p.size()), p.data());
        // The deadline is absolute on the monotonic clock the queue waits on, so it is renewed for
        // each picture.
        timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += 1;
        int n = assembler.getFrame(queue, frame.data(), uint32_t(frame.size()), deadline);
        SDecodedOutput out;
        bool has = false;
        // The length is tested first, so the decoder never gets a timeout or an error as a size.
        if (n <= 0 || decoder.decodeFrame(frame.data(), n, &out, &has) != 0 || !has)
        {
            state.SkipWithError("a picture was lost");
            break;
        }
        benchmark::DoNotOptimize(out.node->pointer[0]);
        ++pictures;
        i = (i + 1) % s.packets.size();
    }
    state.SetItemsProcessed(pictures);
}
BENCHMARK(BM_NetcamDecode);

void BM_AvcodecOnly(benchmark::State& state)
{
    const Stream& s = stream();
    if (s.units.empty())
    {
        state.SkipWithError("no libx264 encoder");
        return;
    }
    const AVCodec* codec = avcodec_find_decoder_by_name("h264");
    AVCodecContext* c = avcodec_alloc_context3(codec);
    // One thread and low delay, since the loop expects a picture back for each packet it sends.
    c->thread_count = 1;
    c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    c->flags &= ~AV_CODEC_FLAG_OUTPUT_CORRUPT;
    avcodec_open2(c, codec, nullptr);
    std::vector<AVPacket*> packets;
    for (const auto& u : s.units)
    {
        AVPacket* p = av_packet_alloc();
        // Allocates the padding libavcodec requires behind the data; copying here keeps that cost
        // out of the timing.
        av_new_packet(p, int(u.size()));
        std::memcpy(p->data, u.data(), u.size());
        packets.push_back(p);
    }
    AVFrame* f = av_frame_alloc();
    size_t i = 0;
    int64_t pictures = 0;
    for (auto _ : state)
    {
        avcodec_send_packet(c, packets[i]);
        bool got = false;
        while (avcodec_receive_frame(c, f) == 0)
        {
            benchmark::DoNotOptimize(f->data[0][0]);
            av_frame_unref(f);
            got = true;
        }
        if (!got)
        {
            state.SkipWithError("no picture");
            break;
        }
        ++pictures;
        i = (i + 1) % packets.size();
    }
    state.SetItemsProcessed(pictures);
    av_frame_free(&f);
    for (AVPacket* p : packets)
        av_packet_free(&p);
    avcodec_free_context(&c);
}
BENCHMARK(BM_AvcodecOnly);
} // namespace

int main(int argc, char** argv)
{
    g_drvSlogSeverity = 0; // no world: nothing is logged
    std::vector<char*> storage;
    if (!zybench::initInterleaved(argc, argv, storage))
        return 1;
    zybench::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names must match the registered benchmarks, and the results exist only after the run
    // above.
    reporter.printRatio("BM_NetcamDecode", "BM_AvcodecOnly", 1.2);
    benchmark::Shutdown();
    return 0;
}
