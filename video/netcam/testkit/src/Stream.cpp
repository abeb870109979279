/*
 * Makes H.264 test streams and carries them through the forms a stream takes on its way to the
 * driver. The encoder yields numbered Annex B access units, the splitters cut such bytes into NAL
 * units and pictures, and the packetizer turns pictures into Ethernet frames that can be written
 * to a pcap file and read back. Drawing and reading a number go through the same block geometry,
 * so a change to it reaches both sides. The functions keep no state between calls; only the buffer
 * source does, with its count of buffers still out and its one-shot failure.
 */
#include <netcam/AVTPAssembler.hpp>
#include <netcam/test/Stream.hpp>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <pcap/pcap.h>

#include <cstdlib>
#include <cstring>

namespace netcam
{
namespace test
{

// Bytes ahead of the first start code are dropped, since start stays at SIZE_MAX until one is
// found. For 00 00 00 01 67 42 00 00 01 68 the code is matched at index 1, so the first unit
// begins at 4 and ends at 6 (67 42), and the second is the 68 at index 9.
std::vector<Bytes> splitNalUnits(const uint8_t* d, size_t n)
{
    std::vector<Bytes> out;
    size_t i = 0, start = SIZE_MAX;
    while (i + 3 <= n)
    {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1)
        {
            if (start != SIZE_MAX)
            {
                size_t end = i;
                // A NAL unit may not end in a zero byte, so this strips padding and not payload. A
                // unit of nothing but zeros shrinks to an empty one, which splitPictures skips.
                while (end > start && d[end - 1] == 0)
                    --end; // the 4-byte start code's leading zero and trailing zeros
                out.emplace_back(d + start, d + end);
            }
            i += 3;
            start = i;
            continue;
        }
        ++i;
    }
    // A start code at the very end leaves start equal to n and adds no unit.
    if (start != SIZE_MAX && start < n)
        out.emplace_back(d + start, d + n);
    return out;
}

// sliceSeen says whether the current picture already has a slice; parameter sets that come before
// one belong to the picture they introduce. Types 7, 8, 5, 1 thus give two pictures, the first
// with three units, if the type 1 slice starts at macroblock 0.
std::vector<Picture> splitPictures(const uint8_t* data, size_t n)
{
    std::vector<Picture> out;
    bool sliceSeen = false;
    for (Bytes& u : splitNalUnits(data, n))
    {
        if (u.empty())
            continue;
        const int type = u[0] & 0x1F;
        const bool slice = type == 1 || type == 5;
        bool fresh = out.empty();
        if ((type == 9 || type == 7 || type == 8 || type == 6) && sliceSeen)
            fresh = true;
        // first_mb_in_slice opens the slice header as an Exp-Golomb code, in which 0 is the single
        // bit 1. The top bit after the NAL header is therefore set for macroblock 0 only: 0x9A
        // starts a picture, 0x1A continues one.
        if (slice && sliceSeen && u.size() > 1 && (u[1] & 0x80)) // first_mb_in_slice 0
            fresh = true;
        if (fresh)
        {
            out.emplace_back();
            sliceSeen = false;
        }
        if (slice)
            sliceSeen = true;
        out.back().push_back(std::move(u));
    }
    return out;
}

// The assembly tests compare this byte for byte with the assembler's output, so the start code's
// length matters.
Bytes annexB(const Picture& p)
{
    Bytes out;
    for (const Bytes& u : p)
    {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

namespace
{
// Multi-byte fields are written high byte first by shifting, whatever the host's byte order:
// 40000000 is 0x02625A00 and becomes 02 62 5A 00. length counts the payload alone, including the
// two FU-A bytes of a fragment. Bytes not set here stay zero.
Bytes header(const AvtpForm& f, uint8_t seq, uint32_t ts, uint16_t length, bool m)
{
    Bytes p(avtp::kHeaderSize, 0);
    std::memcpy(&p[0], f.dst, 6);
    std::memcpy(&p[6], f.src, 6);
    p[12] = avtp::kEtherType >> 8;
    p[13] = avtp::kEtherType & 0xFF;
    p[14] = avtp::kSubtype; // cd 0
    p[15] = 0x81;           // sv, version 0, tv
    p[16] = seq;
    for (int i = 0; i < 8; ++i)
        p[18 + i] = uint8_t(f.streamId >> (56 - 8 * i));
    for (int i = 0; i < 4; ++i)
        p[26 + i] = uint8_t(ts >> (24 - 8 * i));
    p[30] = 0x02; // format: RFC payload
    p[31] = 0x01; // format subtype: H.264
    p[34] = uint8_t(length >> 8);
    p[35] = uint8_t(length);
    p[36] = m ? avtp::kFlagM : 0;
    return p;
}
} // namespace

std::vector<Bytes> packetize(const std::vector<Picture>& pictures, const AvtpForm& f)
{
    std::vector<Bytes> out;
    // Runs on across pictures and wraps from 255 to 0; the timestamp wraps at 32 bits likewise.
    uint8_t seq = f.firstSeq;
    uint32_t ts = f.firstTimestamp;
    for (const Picture& pic : pictures)
    {
        for (size_t ui = 0; ui < pic.size(); ++ui)
        {
            const Bytes& u = pic[ui];
            const bool lastUnit = ui + 1 == pic.size();
            if (u.empty())
                continue;
            if (u.size() <= f.maxPayload)
            {
                Bytes p = header(f, seq++, ts, uint16_t(u.size()), lastUnit);
                p.insert(p.end(), u.begin(), u.end());
                out.push_back(std::move(p));
                continue;
            }
            // The indicator keeps the top three bits of the unit's header and replaces its type:
            // 0x41 becomes 0x5C. The original type travels in the FU header.
            const uint8_t indicator = uint8_t((u[0] & 0xE0) | avtp::kFuA);
            // Indicator and FU header take two bytes of each payload. maxPayload must be above 2,
            // or the loop below would not advance.
            const size_t room = f.maxPayload - 2;
            // Starts at 1 because the unit's header byte is rebuilt from the two FU-A bytes and
            // not sent itself. Ten bytes at maxPayload 6 give fragments of 4, 4 and 1. S and E
            // can't meet in one packet, as a unit that gets here needs at least two.
            for (size_t at = 1; at < u.size(); at += room)
            {
                const size_t n = std::min(room, u.size() - at);
                const bool s = at == 1, e = at + n == u.size();
                Bytes p = header(f, seq++, ts, uint16_t(n + 2), lastUnit && e);
                p.push_back(indicator);
                p.push_back(uint8_t((s ? 0x80 : 0) | (e ? 0x40 : 0) | (u[0] & 0x1F)));
                p.insert(p.end(), u.begin() + long(at), u.begin() + long(at + n));
                out.push_back(std::move(p));
            }
        }
        ts += f.timestampStep;
    }
    return out;
}

bool writePcap(const std::string& path, const std::vector<Bytes>& frames)
{
    // A handle without a device; it only supplies the link type and snapshot length for the file
    // header.
    pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
    if (!dead)
        return false;
    pcap_dumper_t* d = pcap_dump_open(dead, path.c_str());
    if (!d)
    {
        pcap_close(dead);
        return false;
    }
    uint32_t usec = 0;
    for (const Bytes& fr : frames)
    {
        pcap_pkthdr h{};
        h.ts.tv_sec = usec / 1000000;
        h.ts.tv_usec = usec % 1000000;
        usec += 100;
        h.caplen = h.len = uint32_t(fr.size());
        pcap_dump(reinterpret_cast<u_char*>(d), &h, fr.data());
    }
    // pcap_dump reports no errors, so a failed write shows up here at the earliest.
    bool ok = pcap_dump_flush(d) == 0;
    pcap_dump_close(d);
    pcap_close(dead);
    return ok;
}

// The end of the file and a read error both end the loop; frames read before an error are still
// returned. Each frame is copied because libpcap may reuse its buffer on the next call.
std::vector<Bytes> readPcap(const std::string& path)
{
    std::vector<Bytes> out;
    char err[PCAP_ERRBUF_SIZE];
    pcap_t* p = pcap_open_offline(path.c_str(), err);
    if (!p)
        return out;
    pcap_pkthdr* h;
    const u_char* data;
    while (pcap_next_ex(p, &h, &data) == 1)
        out.emplace_back(data, data + h->caplen);
    pcap_close(p);
    return out;
}

bool haveEncoder()
{
    return avcodec_find_encoder_by_name("libx264") != nullptr;
}

namespace
{
const int kBits = 8;
const uint8_t kBlack = 16, kWhite = 235;

// The number's blocks: the top third of the picture, bit 7 left.
void blockRect(int width, int height, int bit, int& x0, int& x1, int& y0, int& y1)
{
    // Multiplying before dividing makes neighbouring blocks meet without gaps: at width 100 they
    // run 0-12, 12-25 and so on to 87-100. bit counts from the left here, so block 0 holds the
    // number's bit 7.
    x0 = bit * width / kBits;
    x1 = (bit + 1) * width / kBits;
    y0 = 0;
    y1 = height / 3;
}
} // namespace

void drawNumber(uint8_t* luma, int stride, int width, int height, int n)
{
    // Beneath the blocks a texture that moves, so the pictures cost what a camera's do.
    for (int y = height / 3; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            unsigned h = unsigned(x * 7 + y * 13 + n * 5);
            h = (h ^ (h >> 3)) * 2654435761u;
            // The sum lies between 64 and 158 (64 + 63 + 31), so it can't wrap in a byte.
            luma[size_t(y) * stride + x] = uint8_t(64 + ((x + y + 3 * n) & 0x3F) + ((h >> 24) & 0x1F));
        }
    for (int b = 0; b < kBits; ++b)
    {
        int x0, x1, y0, y1;
        blockRect(width, height, b, x0, x1, y0, y1);
        // Only the low 8 bits of n are shown: 5 makes blocks 5 and 7 white, and 256 looks like 0.
        const uint8_t v = (n >> (kBits - 1 - b)) & 1 ? kWhite : kBlack;
        for (int y = y0; y < y1; ++y)
            std::memset(luma + size_t(y) * stride + x0, v, size_t(x1 - x0));
    }
}

int readNumber(const uint8_t* luma, int stride, int width, int height)
{
    int n = 0;
    for (int b = 0; b < kBits; ++b)
    {
        int x0, x1, y0, y1;
        blockRect(width, height, b, x0, x1, y0, y1);
        // The block's middle, away from the edges that compression smears.
        const int mx0 = x0 + (x1 - x0) / 4, mx1 = x1 - (x1 - x0) / 4;
        // In a 64x48 picture block 0 covers 0-8 by 0-16 and is sampled over 2-6 by 4-12.
        const int my0 = y0 + (y1 - y0) / 4, my1 = y1 - (y1 - y0) / 4;
        long sum = 0, count = 0;
        for (int y = my0; y < my1; ++y)
            for (int x = mx0; x < mx1; ++x, ++count)
                sum += luma[size_t(y) * stride + x];
        // A picture narrower than 8 or lower than 3 pixels has a block without area.
        if (!count)
            return -1;
        const long mean = sum / count;
        if (mean > 60 && mean < 190)
            return -1; // neither black nor white
        n = n << 1 | (mean >= 190 ? 1 : 0);
    }
    return n;
}

std::vector<Bytes> encodeNumberedStream(int width, int height, int frames, int gop, int first)
{
    std::vector<Bytes> out;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        return out;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    AVFrame* f = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    bool ok = c && f && pkt;
    if (ok)
    {
        c->width = width;
        c->height = height;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->time_base = AVRational{1, 25};
        c->framerate = AVRational{25, 1};
        c->gop_size = gop;
        // Without B-frames or lookahead the packets leave in input order, so entry i of the result
        // shows first + i.
        c->max_b_frames = 0;
        c->thread_count = 1;
        av_opt_set(c->priv_data, "preset", "ultrafast", 0);
        av_opt_set(c->priv_data, "tune", "zerolatency", 0);
        av_opt_set(c->priv_data, "profile", "baseline", 0);
        // Every GOP begins with an IDR and its parameter sets; no scene cuts.
        av_opt_set(c->priv_data, "x264-params", "scenecut=0:keyint-min=1:repeat-headers=1", 0);
        ok = avcodec_open2(c, codec, nullptr) == 0;
    }
    if (ok)
    {
        f->format = AV_PIX_FMT_YUV420P;
        f->width = width;
        f->height = height;
        ok = av_frame_get_buffer(f, 0) == 0;
    }
    auto drain = [&]()
    {
        while (avcodec_receive_packet(c, pkt) == 0)
        {
            out.emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    };
    for (int i = 0; ok && i < frames; ++i)
    {
        // The encoder may still hold a reference to the last picture's buffer; this gives the
        // frame its own copy before it is drawn over.
        ok = av_frame_make_writable(f) == 0;
        if (!ok)
            break;
        drawNumber(f->data[0], f->linesize[0], width, height, first + i);
        // Chroma has half the width and height in 4:2:0, and 128 is neutral grey.
        for (int y = 0; y < height / 2; ++y)
        {
            std::memset(f->data[1] + size_t(y) * f->linesize[1], 128, size_t(width / 2));
            std::memset(f->data[2] + size_t(y) * f->linesize[2], 128, size_t(width / 2));
        }
        f->pts = i;
        f->pict_type = AV_PICTURE_TYPE_NONE;
        ok = avcodec_send_frame(c, f) == 0;
        drain();
    }
    if (ok)
    {
        // A null frame starts the flush, which releases pictures the encoder still holds.
        avcodec_send_frame(c, nullptr);
        drain();
    }
    // All or nothing: callers can index the result by picture number. The frees below run on
    // failure too and accept null pointers.
    if (!ok || int(out.size()) != frames)
        out.clear();
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&c);
    return out;
}

MemoryBuffers::~MemoryBuffers() = default;

int MemoryBuffers::allocateBuffers(int width, int height, int count, SDisplayBuffer* records)
{
    // Fails one call only; the next allocates again.
    if (failNext)
    {
        int e = failNext;
        failNext = 0;
        return e;
    }
    for (int i = 0; i < count; ++i)
    {
        const size_t luma = size_t(width) * height;
        auto* p = static_cast<uint8_t*>(std::calloc(1, luma + luma / 2));
        if (!p)
        {
            // Gives back the i buffers already made, so a failed call leaves none outstanding.
            freeBuffers(records, i);
            return ENOMEM;
        }
        SDisplayBuffer& r = records[i];
        r.pointer = p;
        // Plain memory has no physical address, so the pointer stands in for it. Chroma follows
        // luma directly: at 64x48 it starts 3072 bytes in, and the buffer is 4608 bytes.
        r.lumaPhys = uint64_t(uintptr_t(p));
        r.chromaPhys = r.lumaPhys + luma;
        r.stride = width;
        r.width = width;
        r.height = height;
        ++m_outstanding;
    }
    return 0;
}

// Clearing the pointer makes a second call on the same records harmless and keeps the count from
// dropping twice.
void MemoryBuffers::freeBuffers(SDisplayBuffer* records, int count)
{
    for (int i = 0; i < count; ++i)
        if (records[i].pointer)
        {
            std::free(records[i].pointer);
            records[i].pointer = nullptr;
            --m_outstanding;
        }
}

} // namespace test
} // namespace netcam
