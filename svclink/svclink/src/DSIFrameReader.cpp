#include <svclink/DSIFrameReader.hpp>

#include <corekit/ZyBinder.hpp>
#include <corekit/ZyError.hpp>
#include <corekit_net/ZyIOStallWatch.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>

namespace
{
// Bytes of messages that all TCP connections of the process have begun
// but not finished, and their cap (as on the IPC path).
std::atomic<std::uint64_t> sUnfinishedBytes(0u);
std::uint64_t const MAX_UNFINISHED_BYTES = 64u * 1024u * 1024u;

unsigned timeoutMs(char const* variable, unsigned fallback)
{
    if (char const* env = std::getenv(variable))
    {
        char* end = nullptr;
        long const v = std::strtol(env, &end, 10);
        if (end != env && *end == '\0' && v > 0 && v <= 3600000)
            return static_cast<unsigned>(v);
    }
    return fallback;
}

bool versionOk(DSI::MessageHeader const& h)
{
    return h.majorVersion == DSI::PROTOCOL_MAJOR && h.minorVersion == DSI::PROTOCOL_MINOR;
}
} // namespace

unsigned CDSIFrameReader::frameTimeoutMs()
{
    static unsigned const sMs = timeoutMs("DSI_TCP_FRAME_TIMEOUT_MS", ZyIO::stallTimeoutMs());
    return sMs;
}

unsigned CDSIFrameReader::handshakeTimeoutMs()
{
    static unsigned const sMs = timeoutMs("DSI_TCP_IDLE_TIMEOUT_MS", 30000u);
    return sMs;
}

CDSIFrameReader::CDSIFrameReader(ZyIO::StreamSocket<ZyIO::IPv4::Endpoint>& socket, IHandler& handler,
                                 VersionPolicy policy, CZyTraceScope const& trace)
    : mSocket(socket), mHandler(handler), mPolicy(policy), mTrace(trace), mPhase(HEADER), mHeaderUsed(0u),
      mPayload(nullptr), mPayloadLength(0u), mPayloadUsed(0u), mSkipLeft(0u), mUnfinished(0u)
{
    mFrames.reserve(1u);
}

CDSIFrameReader::~CDSIFrameReader()
{
    releaseMessage();
}

void CDSIFrameReader::releaseMessage()
{
    sUnfinishedBytes -= mUnfinished;
    mUnfinished = 0u;
    std::free(mPayload);
    mPayload = nullptr;
    mPayloadLength = 0u;
    mPayloadUsed = 0u;
}

bool CDSIFrameReader::countUnfinished(unsigned n)
{
    std::uint64_t before = sUnfinishedBytes.load();
    do
    {
        if (before + n > MAX_UNFINISHED_BYTES)
            return false;
    } while (!sUnfinishedBytes.compare_exchange_weak(before, before + n));
    mUnfinished += n;
    return true;
}

void CDSIFrameReader::resume()
{
    releaseMessage();
    mFrames.clear();
    mPhase = HEADER;
    mHeaderUsed = 0u;
    armHeader();
}

void CDSIFrameReader::armHeader()
{
    // A header is waited for in the reactor; what follows it is taken at once.
    if (mSocket.async_read_some(&mHeader, static_cast<unsigned>(sizeof mHeader),
                                binder1st(&CDSIFrameReader::handleBytes, *this), "CDSIFrameReader") == 0u)
        mHandler.handleFrameError(ZyIO::ERROR_OTHER, "cannot wait for the connection");
}

void CDSIFrameReader::pump()
{
    for (;;)
    {
        void* target = nullptr;
        unsigned want = 0u;
        switch (mPhase)
        {
        case HEADER:
            target = reinterpret_cast<unsigned char*>(&mHeader) + mHeaderUsed;
            want = static_cast<unsigned>(sizeof mHeader) - mHeaderUsed;
            break;
        case NEXT_HEADER:
            target = reinterpret_cast<unsigned char*>(&mNextHeader) + mHeaderUsed;
            want = static_cast<unsigned>(sizeof mNextHeader) - mHeaderUsed;
            break;
        case BODY:
            target = mPayload + mPayloadUsed;
            want = mPayloadLength - mPayloadUsed;
            break;
        case SKIP:
            target = mScratch;
            want = mSkipLeft < sizeof mScratch ? mSkipLeft : static_cast<unsigned>(sizeof mScratch);
            break;
        }
        long n;
        do
            n = ::recv(mSocket.getDescriptor(), target, want, MSG_DONTWAIT | MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        if (n == 0)
        {
            mHandler.handleFrameError(ZyIO::ERROR_END_OF_STREAM, nullptr);
            return;
        }
        if (n < 0)
        {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
            {
                mHandler.handleFrameError(ZyIO::ZyPrivate::to_error_code(errno), nullptr);
                return;
            }
            // Nothing more now: the reactor calls back when bytes come.
            if (mSocket.async_read_some(target, want, binder1st(&CDSIFrameReader::handleBytes, *this),
                                        "CDSIFrameReader") == 0u)
                mHandler.handleFrameError(ZyIO::ERROR_OTHER, "cannot wait for the connection");
            return;
        }
        if (!consumed(static_cast<unsigned>(n)))
            return;
    }
}

bool CDSIFrameReader::handleBytes(unsigned count, ZyIO::error_code ec)
{
    if (ec != 0)
    {
        mHandler.handleFrameError(ec, nullptr);
        return false;
    }
    if (consumed(count))
        pump();
    return false;
}

bool CDSIFrameReader::fail(char const* why)
{
    mHandler.handleFrameError(ZyIO::ERROR_OTHER, why);
    return false;
}

bool CDSIFrameReader::consumed(unsigned count)
{
    switch (mPhase)
    {
    case HEADER:
        if (mHeaderUsed == 0u && count > 0u)
            mHandler.handleFrameStarted();
        mHeaderUsed += count;
        return mHeaderUsed < sizeof mHeader || headerDone();
    case NEXT_HEADER:
        mHeaderUsed += count;
        return mHeaderUsed < sizeof mNextHeader || nextHeaderDone();
    case BODY:
        mPayloadUsed += count;
        return mPayloadUsed < mPayloadLength || bodyDone();
    case SKIP:
        mSkipLeft -= count;
        if (mSkipLeft == 0u)
        {
            mPhase = HEADER;
            mHeaderUsed = 0u;
        }
        return true;
    }
    return false;
}

bool CDSIFrameReader::headerDone()
{
    char text[160];
    if (mHeader.packetLength > DSI::MAX_SEGMENT_SIZE)
    {
        // A length from the wire: nothing is allocated for it.
        std::snprintf(text, sizeof text, "segment length %u above %u", mHeader.packetLength, DSI::MAX_SEGMENT_SIZE);
        return fail(text);
    }
    if (!versionOk(mHeader))
    {
        if (mPolicy == VERSION_DROP)
        {
            std::snprintf(text, sizeof text, "bad protocol version %d.%d (expected: %d.%d)", mHeader.majorVersion,
                          mHeader.minorVersion, DSI::PROTOCOL_MAJOR, DSI::PROTOCOL_MINOR);
            return fail(text);
        }
        mTrace.sendFormattedError("DSI RECV: error  during  header read %d %d", mHeader.majorVersion,
                                  mHeader.minorVersion);
        mSkipLeft = mHeader.packetLength;
        mHeaderUsed = 0u;
        mPhase = mSkipLeft > 0u ? SKIP : HEADER;
        return true;
    }
    mFrames.clear();
    mFrames.push_back(tFrame(mHeader.flags, mHeader.packetLength));
    if (mHeader.packetLength == 0u)
    {
        // An empty first segment is a whole message.
        mFrames.back().first &= ~static_cast<std::uint32_t>(DSI::FLAG_MORE_SEGMENTS);
        mPayloadLength = 0u;
        return bodyDone();
    }
    if (!countUnfinished(mHeader.packetLength))
        return fail("unfinished messages of all peers above 64 MiB");
    mPayload = static_cast<unsigned char*>(std::malloc(mHeader.packetLength));
    if (mPayload == nullptr)
        ZyError::criticalError(0, "failed to allocate %u bytes", mHeader.packetLength);
    mPayloadLength = mHeader.packetLength;
    mPayloadUsed = 0u;
    mPhase = BODY;
    return true;
}

bool CDSIFrameReader::nextHeaderDone()
{
    char text[160];
    if (!versionOk(mNextHeader))
        // The stream is out of step: the connection cannot be read on.
        return fail("continuation header invalid");
    std::uint32_t const length = mNextHeader.packetLength;
    if (length == 0u || length > DSI::MAX_SEGMENT_SIZE ||
        static_cast<std::uint64_t>(mPayloadUsed) + length > DSI::MAX_MESSAGE_SIZE)
    {
        std::snprintf(text, sizeof text, "continuation segment of %u bytes after %u refused", length, mPayloadUsed);
        return fail(text);
    }
    if (!countUnfinished(length))
        return fail("unfinished messages of all peers above 64 MiB");
    mFrames.push_back(tFrame(mNextHeader.flags, length));
    unsigned char* grown = static_cast<unsigned char*>(std::realloc(mPayload, mPayloadUsed + length));
    if (grown == nullptr)
        ZyError::criticalError(0, "failed to allocate %u bytes", mPayloadUsed + length);
    mPayload = grown;
    mPayloadLength = mPayloadUsed + length;
    mPhase = BODY;
    return true;
}

bool CDSIFrameReader::bodyDone()
{
    if ((mFrames.back().first & DSI::FLAG_MORE_SEGMENTS) != 0u)
    {
        mPhase = NEXT_HEADER;
        mHeaderUsed = 0u;
        return true;
    }
    DSI::MessageHeader header = mHeader;
    header.flags &= ~static_cast<std::uint32_t>(DSI::FLAG_MORE_SEGMENTS);
    header.packetLength = mPayloadUsed;
    unsigned char* const body = mPayload;
    unsigned const length = mPayloadUsed;
    mPayload = nullptr;
    sUnfinishedBytes -= mUnfinished;
    mUnfinished = 0u;
    mPayloadLength = 0u;
    mPayloadUsed = 0u;
    mPhase = HEADER;
    mHeaderUsed = 0u;
    // The handler may delete this reader: nothing of it is touched after a
    // false answer.
    if (!mHandler.handleFrameMessage(header, body, length))
        return false;
    mFrames.clear();
    armHeader();
    return false;
}
