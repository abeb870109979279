#ifndef NAMEREGISTRY_FRAMEMESSAGECONTEXT_HPP
#define NAMEREGISTRY_FRAMEMESSAGECONTEXT_HPP

// Message contexts of the registry links: a request frame in a buffer and
// a reply frame built in another, sent by the transport's thread.
#include "MessageContext.hpp"

#include <cstddef>
#include <cstdint>

// Inline bytes that move to the heap when a message needs more.
template <std::size_t N> class FrameBuffer
{
public:
    FrameBuffer() = default;
    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;
    ~FrameBuffer() { delete[] mHeap; }

    std::uint8_t* data() { return mHeap ? mHeap : mInline; }
    const std::uint8_t* data() const { return mHeap ? mHeap : mInline; }
    std::size_t size() const { return mSize; }
    std::size_t capacity() const { return mCapacity; }
    // Makes room for n bytes, keeping the content.
    void reserve(std::size_t n);
    void resize(std::size_t n)
    {
        reserve(n);
        mSize = n;
    }
    void assign(const std::uint8_t* bytes, std::size_t n);

private:
    std::uint8_t mInline[N] = {0};
    std::uint8_t* mHeap = nullptr;
    std::size_t mCapacity = N;
    std::size_t mSize = 0;
};

// A request message in one buffer and the reply built in another, with
// the length of the data at offset 4 of both headers; each transport
// writes its own header.
template <std::size_t N, int HeaderBytes> class FrameMessageContext : public MessageContext
{
public:
    void finish(std::int32_t resultCode, bool force = false) override;
    void reply(std::int32_t resultCode, const void* data, int length) override;
    int readRequest(void* buffer, int max) override;
    int readMore(void* buffer, int length) override;
    void appendReply(const void* data, int length) override;

    // The reply to send.
    const std::uint8_t* output() const { return mOut.data(); }
    std::size_t outputBytes() const { return mOut.size(); }

protected:
    FrameMessageContext(std::shared_ptr<ConnectionInfo> connection, const std::uint8_t* message, std::size_t bytes);
    // Data bytes of the request: the announced length, never past the
    // bytes that arrived.
    int available() const;
    virtual void header(std::int32_t code, std::uint32_t length) = 0;

    FrameBuffer<N> mIn;
    FrameBuffer<N> mOut;
};

// TCP frames: {magic, length, code, 0}, then the data.
class SocketMessageContext : public FrameMessageContext<512, 16>
{
public:
    static const std::uint32_t kMagic = 0x4B524253u; // "SBRK"
    static const int kHeaderBytes = 16;

    // frame: header and data as received; commandPipe: where finished jobs
    // go to the TCP server thread.
    SocketMessageContext(std::shared_ptr<ConnectionInfo> connection, const std::uint8_t* frame, std::size_t bytes,
                         int commandPipe);

    void replyJob(Job& job) override;
    MessageContext* clone() const override;
    bool takesJob() const override { return true; }
    void defer(bool resetReply);

    // The frame that answers a finished job (what the TCP server sends).
    static void jobFrame(const Job& job, FrameBuffer<512>& out);

private:
    void header(std::int32_t code, std::uint32_t length) override;

    int mCommandPipe;
};

// IPC segments: {code, length, flags, 0, session low, session high}, then
// at most 4072 data bytes.
class IPCMessageContext : public FrameMessageContext<4096, 24>
{
public:
    static const int kHeaderBytes = 24;
    static const int kSegmentData = 4072;

    IPCMessageContext(std::shared_ptr<ConnectionInfo> connection, const std::uint8_t* message, std::size_t bytes,
                      int device, std::uint32_t sessionLow, std::uint32_t sessionHigh);

    void replyJob(Job& job) override;
    MessageContext* clone() const override;

    // Writes a message as segments; false when a write failed.
    static bool writeSegments(int device, std::int32_t code, const std::uint8_t* data, std::size_t length,
                              std::uint32_t sessionLow, std::uint32_t sessionHigh);

private:
    void header(std::int32_t code, std::uint32_t length) override;

    int mDevice;
    std::uint32_t mSessionLow, mSessionHigh;
};

#endif
