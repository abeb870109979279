#include <drvlog/Log.hpp>
#include <netcam/VideoDecoder_H264.hpp>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

#include <cerrno>
#include <cstring>
#include <string>

namespace
{
// The names of libavcodec's decode-error flags of a picture.
std::string errorNames(int flags)
{
    static const struct
    {
        int bit;
        const char* name;
    } kNames[] = {{FF_DECODE_ERROR_INVALID_BITSTREAM, " INVALID_BITSTREAM"},
                  {FF_DECODE_ERROR_MISSING_REFERENCE, " MISSING_REFERENCE"},
                  {FF_DECODE_ERROR_CONCEALMENT_ACTIVE, " CONCEALMENT_ACTIVE"},
                  {FF_DECODE_ERROR_DECODE_SLICES, " DECODE_SLICES"}};
    std::string s;
    for (const auto& n : kNames)
        if (flags & n.bit)
            s += n.name;
    return s.substr(0, 64);
}

std::string avError(int err)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = "";
    av_strerror(err, buf, sizeof buf);
    return buf;
}
} // namespace

int CVideoDecoder_H264::open(const char* engineName, const char* codecName, uint32_t maxBitRate, uint32_t maxFrameRate,
                             uint32_t maxWidth, uint32_t maxHeight)
{
    close();
    const uint32_t width = (maxWidth + 15) & ~15u;
    const uint32_t height = (maxHeight + 15) & ~15u;
    mPaddedWidth = uint16_t((width + 191) & 0xFF80);
    mPaddedHeight = uint16_t(height + 96);
    if (width == 0 || height == 0 || width > 4096 || height > 4096 ||
        !mBuffers->allocate(mPaddedWidth, mPaddedHeight, kBuffers))
    {
        logError("mBuffers.allocate(%d %d %d) failed!", mPaddedWidth, mPaddedHeight, kBuffers);
        return ENOMEM;
    }
    // The engine is the process's libavcodec; only an empty name has none.
    if (!engineName || !*engineName)
    {
        logError("Engine_open() failed(%d)!", ENODEV);
        close();
        return ENODEV;
    }
    const AVCodec* codec = codecName ? avcodec_find_decoder_by_name(codecName) : nullptr;
    if (!codec || codec->id != AV_CODEC_ID_H264)
    {
        logError("VIDDEC3_create() failed!");
        close();
        return EINVAL;
    }
    mContext = avcodec_alloc_context3(codec);
    mPacket = av_packet_alloc();
    mFrame = av_frame_alloc();
    mLast = av_frame_alloc();
    if (!mContext || !mPacket || !mFrame || !mLast)
    {
        logError("VIDDEC3_create() failed!");
        close();
        return ENOMEM;
    }
    mContext->width = int(width);
    mContext->height = int(height);
    mContext->bit_rate = maxBitRate;
    if (maxFrameRate)
        mContext->framerate = AVRational{int(maxFrameRate), 1};
    // One picture in, one picture out, in the calling thread.
    mContext->thread_count = 1;
    mContext->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // Pictures before the first IDR (no references yet) are never shown.
    mContext->flags &= ~AV_CODEC_FLAG_OUTPUT_CORRUPT;
    int rc = avcodec_open2(mContext, codec, nullptr);
    if (rc < 0)
    {
        logError("VIDDEC3_control() failed(%d, extendedError: %08x)!", rc, 0u);
        close();
        return EINVAL;
    }
    return 0;
}

void CVideoDecoder_H264::takeBackAll()
{
    for (SDisplayBufferNode* n : mLent)
        mBuffers->push(n);
    mLent.clear();
}

SDisplayBufferNode* CVideoDecoder_H264::takeBuffer()
{
    SDisplayBufferNode* n = mBuffers->pop();
    if (!n && !mLent.empty())
    {
        // None free: the oldest picture lent out is taken back.
        logNotice("CVideoDecoder_H264::decodeFrame: No buffer was unlocked in the process call!Call XDM_FLUSH and "
                  "VIDDEC3_process until codec releases buffers!");
        n = mLent.front();
        mLent.pop_front();
    }
    return n;
}

int CVideoDecoder_H264::flush(int err, const char* what)
{
    logError("CVideoDecoder_H264::decodeFrame: decoder reported fatal error. Errors: 0x%08x(%s: %s)!", unsigned(err),
             what, avError(err).c_str());
    avcodec_flush_buffers(mContext);
    av_frame_unref(mLast);
    takeBackAll();
    return ENODEV;
}

int CVideoDecoder_H264::decodeFrame(const uint8_t* input, int size, SDecodedOutput* output, bool* hasOutput)
{
    if (hasOutput)
        *hasOutput = false;
    if (size <= 0 || !input || !output || !hasOutput || !mContext)
        return EINVAL;
    // The decoder takes a reference to this buffer instead of a copy of its own.
    const size_t need = size_t(size) + AV_INPUT_BUFFER_PADDING_SIZE;
    if (!mInput || size_t(mInput->size) < need || !av_buffer_is_writable(mInput))
    {
        av_buffer_unref(&mInput);
        mInput = av_buffer_alloc(need);
        if (!mInput)
            return ENOMEM;
    }
    std::memcpy(mInput->data, input, size_t(size));
    std::memset(mInput->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    mPacket->buf = av_buffer_ref(mInput);
    if (!mPacket->buf)
        return ENOMEM;
    mPacket->data = mInput->data;
    mPacket->size = size;
    bool invalid = false;
    int rc = avcodec_send_packet(mContext, mPacket);
    av_packet_unref(mPacket);
    if (rc == AVERROR_INVALIDDATA)
    {
        logVerbose("VIDDEC3_process() failed(%d, extendedError: %08x, fatal %i)!", rc, unsigned(rc), 0);
        invalid = true;
    }
    else if (rc < 0)
        return flush(rc, "avcodec_send_packet");
    // The newest picture that came out; older ones of the same call are dropped.
    bool got = false;
    for (;;)
    {
        rc = avcodec_receive_frame(mContext, mFrame);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            break;
        if (rc == AVERROR_INVALIDDATA)
        {
            invalid = true;
            continue;
        }
        if (rc < 0)
            return flush(rc, "avcodec_receive_frame");
        av_frame_unref(mLast);
        av_frame_move_ref(mLast, mFrame);
        got = true;
    }
    if (!got)
        return 0;
    AVFrame* f = mLast;
    if ((f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P) || f->width > mPaddedWidth ||
        f->height > mPaddedHeight || f->width <= 0 || f->height <= 0)
        return flush(AVERROR_PATCHWELCOME, "picture format or size");
    SDisplayBufferNode* node = takeBuffer();
    if (!node)
    {
        logError("mBuffers.pop() failed!");
        av_frame_unref(mLast);
        return ENOMEM;
    }
    const SDisplayBuffer& rec = *node->record;
    if (f->width > rec.width || f->height > rec.height)
    {
        mBuffers->push(node);
        return flush(AVERROR_PATCHWELCOME, "picture larger than the buffer");
    }
    // The one copy: luma rows as they are, chroma interleaved to NV12.
    const int w = f->width, h = f->height;
    for (int y = 0; y < h; ++y)
        std::memcpy(node->pointer + size_t(y) * rec.stride, f->data[0] + size_t(y) * f->linesize[0], size_t(w));
    uint8_t* uv = node->chroma();
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (int y = 0; y < ch; ++y)
    {
        const uint8_t* u = f->data[1] + size_t(y) * f->linesize[1];
        const uint8_t* v = f->data[2] + size_t(y) * f->linesize[2];
        uint8_t* d = uv + size_t(y) * rec.stride;
        for (int x = 0; x < cw; ++x)
        {
            d[2 * x] = u[x];
            d[2 * x + 1] = v[x];
        }
    }
    const int errors = f->decode_error_flags;
    const bool corrupt = (f->flags & AV_FRAME_FLAG_CORRUPT) != 0;
    av_frame_unref(mLast);
    // The pictures lent before go back: a newer one is shown now.
    takeBackAll();
    mLent.push_back(node);
    output->node = node;
    output->x = 0;
    output->y = 0;
    output->width = uint16_t(w);
    output->height = uint16_t(h);
    *hasOutput = true;
    if (errors || corrupt || invalid)
    {
        logError("CVideoDecoder_H264::decodeFrame: decoder produced the concealed output. Errors: 0x%08x(%s)!",
                 unsigned(errors), errors ? errorNames(errors).c_str() : " INVALIDDATA");
        return EIO;
    }
    return 0;
}

void CVideoDecoder_H264::close()
{
    mLent.clear();
    mBuffers->release();
    avcodec_free_context(&mContext);
    av_packet_free(&mPacket);
    av_frame_free(&mFrame);
    av_frame_free(&mLast);
    av_buffer_unref(&mInput);
}
