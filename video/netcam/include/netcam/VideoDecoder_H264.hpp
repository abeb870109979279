// The camera's H.264 pictures decoded with libavcodec into NV12 buffers of
// the display buffer pool. Runs in the video thread only.
#pragma once

#include <netcam/DisplayBufferPool.hpp>

#include <cstdint>
#include <deque>

struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

struct SDecodedOutput
{
    SDisplayBufferNode* node = nullptr;
    uint16_t x = 0, y = 0, width = 0, height = 0; // the visible region
};

class CVideoDecoder_H264
{
public:
    static const int kBuffers = 3;

    explicit CVideoDecoder_H264(CDisplayBufferPool& buffers) : mBuffers(&buffers) {}
    ~CVideoDecoder_H264() { close(); }
    CVideoDecoder_H264(const CVideoDecoder_H264&) = delete;
    CVideoDecoder_H264& operator=(const CVideoDecoder_H264&) = delete;

    // 0, ENOMEM (no buffers), ENODEV (no engine), EINVAL (no such decoder).
    int open(const char* engineName, const char* codecName, uint32_t maxBitRate, uint32_t maxFrameRate,
             uint32_t maxWidth, uint32_t maxHeight);
    // One access unit of size bytes: 0, EIO with concealed output, ENODEV
    // after an error that needed a flush, EINVAL or ENOMEM for bad calls.
    int decodeFrame(const uint8_t* input, int size, SDecodedOutput* output, bool* hasOutput);
    // Releases the pool's buffers and the decoder.
    void close();

    uint16_t paddedWidth() const { return mPaddedWidth; }
    uint16_t paddedHeight() const { return mPaddedHeight; }
    // The buffers this decoder has lent out, oldest first.
    const std::deque<SDisplayBufferNode*>& lent() const { return mLent; }

private:
    SDisplayBufferNode* takeBuffer();
    int flush(int err, const char* what);
    void takeBackAll();

    CDisplayBufferPool* mBuffers;
    AVCodecContext* mContext = nullptr;
    AVPacket* mPacket = nullptr;
    AVFrame* mFrame = nullptr;
    AVFrame* mLast = nullptr;
    AVBufferRef* mInput = nullptr; // the access unit with the decoder's padding behind it
    uint16_t mPaddedWidth = 0;
    uint16_t mPaddedHeight = 0;
    std::deque<SDisplayBufferNode*> mLent;
};
