/*
 * Takes a request through readRequest, then any number of readMore and appendReply calls, to
 * finish or reply, which leave the complete answer frame in mOut. A deferred request is answered
 * later from a Job: the TCP side sends the job's address down a pipe and jobFrame builds the
 * frame, while the IPC side writes the segments itself. The buffer handling is shared by both
 * transports; each adds its own header layout.
 */
#include "FrameMessageContext.hpp"

#include "Job.hpp"
#include "Log.hpp"
#include "Wire.hpp"

#include <corekit/ZyAssert.hpp>

#include <plat/fd.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

template <std::size_t N> void FrameBuffer<N>::reserve(std::size_t n)
{
    if (n <= mCapacity)
        return;
    // Doubling keeps repeated appends cheap: a 512-byte buffer asked for 1500 bytes goes through
    // 1024 to 2048.
    std::size_t cap = mCapacity * 2;
    while (cap < n)
        cap *= 2;
    std::uint8_t* bigger = new std::uint8_t[cap]();
    // The copy has to come before the delete, because data() still points into the old block until
    // mHeap is replaced.
    std::memcpy(bigger, data(), mSize);
    delete[] mHeap;
    mHeap = bigger;
    mCapacity = cap;
}

template <std::size_t N> void FrameBuffer<N>::assign(const std::uint8_t* bytes, std::size_t n)
{
    // The source must not lie inside this buffer: growing frees the old heap block before the copy
    // below reads it.
    resize(n);
    if (n)
        std::memcpy(data(), bytes, n);
}

// The member definitions live in this source file, so each buffer size used elsewhere needs its
// instantiation here.
template class FrameBuffer<512>;
template class FrameBuffer<4096>;

namespace
{
// List answers carry their record count as a negative code; a job keeps
// the count as a positive number.
bool isListCommand(std::uint32_t command)
{
    return command == DCMD_FND_GET_INTERFACELIST || command == DCMD_FND_MATCH_INTERFACELIST;
}

template <class Buffer> int copyFrom(const Buffer& in, int headerBytes, int available, int offset, void* out, int max)
{
    if (offset < 0 || offset >= available || max <= 0)
        return 0;
    // Copies what is left or max, whichever is smaller: with 100 bytes available, offset 90 and
    // max 20, the result is 10.
    const int n = available - offset < max ? available - offset : max;
    std::memcpy(out, in.data() + headerBytes + offset, static_cast<std::size_t>(n));
    return n;
}
} // namespace

// ---- both transports ----

template <std::size_t N, int H>
FrameMessageContext<N, H>::FrameMessageContext(std::shared_ptr<ConnectionInfo> connection, const std::uint8_t* message,
                                               std::size_t bytes)
    : MessageContext(std::move(connection))
{
    // Without a message mIn stays empty and available() reports 0; clone() relies on this.
    if (message && bytes)
        mIn.assign(message, bytes);
    // Makes room for the header, which the derived constructors write at once. It cannot be
    // written here, since header() is still pure virtual at this point.
    mOut.resize(H);
}

template <std::size_t N, int H> int FrameMessageContext<N, H>::available() const
{
    // Must come first: it keeps the header read inside the buffer and the subtraction below from
    // wrapping. A frame announcing 100 bytes of which 40 arrived yields 40.
    if (mIn.size() < static_cast<std::size_t>(H))
        return 0;
    const std::size_t announced = Wire::getU32(mIn.data() + 4);
    const std::size_t present = mIn.size() - H;
    return static_cast<int>(announced < present ? announced : present);
}

template <std::size_t N, int H> int FrameMessageContext<N, H>::readRequest(void* buffer, int max)
{
    checkState(FRESH, __LINE__);
    // The state moves on even when -1 follows, so a request without data can still be answered
    // through finish or reply.
    mState = READ;
    if (!ZY_ASSERT(buffer != nullptr))
        return -1;
    const int n = available();
    if (n <= 0)
        return -1;
    return copyFrom(mIn, H, n, 0, buffer, max);
}

template <std::size_t N, int H> int FrameMessageContext<N, H>::readMore(void* buffer, int length)
{
    checkState(READ, __LINE__);
    if (!ZY_ASSERT(mReadPos >= 0) || !ZY_ASSERT(buffer != nullptr))
        return 0;
    // Continues at mReadPos, which readRequest leaves alone although it copies from the start of
    // the data itself.
    const int n = copyFrom(mIn, H, available(), mReadPos, buffer, length);
    mReadPos += n;
    return n;
}

template <std::size_t N, int H> void FrameMessageContext<N, H>::appendReply(const void* data, int length)
{
    checkState(READ, __LINE__);
    if (!ZY_ASSERT(data != nullptr) || length <= 0)
        return;
    // Pieces are laid end to end behind the header: after 8 and 12 bytes on TCP the next one
    // starts at 16 + 20 = 36. The length field is filled in later, by finish or reply.
    const std::size_t at = H + static_cast<std::size_t>(mAppended);
    mOut.resize(at + static_cast<std::size_t>(length));
    std::memcpy(mOut.data() + at, data, static_cast<std::size_t>(length));
    mAppended += length;
}

template <std::size_t N, int H> void FrameMessageContext<N, H>::finish(std::int32_t resultCode, bool force)
{
    // With force, a request in any state can be answered, even one the handler never read.
    if (!force)
        checkState(READ, __LINE__);
    mState = ANSWERED;
    // Appended data goes out only with a zero or negative code; a positive code sends the bare
    // header. List answers keep their records because their count is negative.
    const std::uint32_t length = (resultCode <= 0 && mAppended > 0) ? static_cast<std::uint32_t>(mAppended) : 0u;
    mOut.resize(H + length);
    header(resultCode, length);
}

template <std::size_t N, int H>
void FrameMessageContext<N, H>::reply(std::int32_t resultCode, const void* data, int length)
{
    checkState(READ, __LINE__);
    if (!data)
        length = 0;
    mState = ANSWERED;
    // Room for the longer of data and appended bytes, so that copying data to the front leaves the
    // appended tail in place.
    const std::size_t need = H + static_cast<std::size_t>(length > mAppended ? length : mAppended);
    mOut.resize(need);
    if (length > 0)
        std::memcpy(mOut.data() + H, data, static_cast<std::size_t>(length));
    // Appended bytes decide the length only with FNDOK. With 20 appended and 8 passed in, FNDOK
    // sends 20 bytes, the first 8 overwritten by data; another code sends just the 8.
    const int sent = (mAppended > 0 && resultCode == FNDOK) ? mAppended : length;
    mOut.resize(H + static_cast<std::size_t>(sent));
    header(resultCode, static_cast<std::uint32_t>(sent));
}

template class FrameMessageContext<512, 16>;
template class FrameMessageContext<4096, 24>;

// ---- TCP ----

SocketMessageContext::SocketMessageContext(std::shared_ptr<ConnectionInfo> connection, const std::uint8_t* frame,
                                           std::size_t bytes, int commandPipe)
    : FrameMessageContext(std::move(connection), frame, bytes), mCommandPipe(commandPipe)
{
    // Inside this constructor the call reaches this class's own header(), so output() is a valid
    // empty reply from the start.
    header(0, 0);
}

void SocketMessageContext::header(std::int32_t code, std::uint32_t length)
{
    // Writes 16 bytes in place, so mOut must have been sized to at least the header before.
    std::uint8_t* h = mOut.data();
    Wire::putU32(h, kMagic);
    Wire::putU32(h + 4, length);
    Wire::putU32(h + 8, static_cast<std::uint32_t>(code));
    Wire::putU32(h + 12, 0);
}

void SocketMessageContext::defer(bool resetReply)
{
    mState = DEFERRED;
    if (resetReply)
    {
        // Cuts the frame back to a bare header with code 11; without resetReply the buffered reply
        // is left as it was.
        mOut.resize(kHeaderBytes);
        header(11, 0);
    }
}

void SocketMessageContext::replyJob(Job& job)
{
    checkState(DEFERRED, __LINE__);
    // Only the address travels through the pipe, so the job has to stay alive until the reading
    // end is done with it.
    Job* pointer = &job;
    ssize_t n;
    do
        n = ::write(mCommandPipe, &pointer, sizeof pointer);
    while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof pointer))
        Log::err("Cannot send job to internal command queue.");
}

void SocketMessageContext::jobFrame(const Job& job, FrameBuffer<512>& out)
{
    out.resize(kHeaderBytes);
    // Stands when the job's status is not 0: the answer is then this code without data.
    std::int32_t code = FNDInternalError;
    std::uint32_t length = 0;
    if (job.status == 0)
    {
        const bool list = isListCommand(job.command);
        // Restores the negative count of list answers: retVal 3 becomes code -3, which also passes
        // the test below, so the records are sent. A positive retVal of another command sends no
        // data.
        code = list ? -job.retVal : job.retVal;
        if ((code <= 0) && job.replyCapacity > 0 && job.data)
            length = static_cast<std::uint32_t>(job.replyCapacity);
    }
    out.resize(kHeaderBytes + length);
    if (length)
        std::memcpy(out.data() + kHeaderBytes, job.data, length);
    Wire::putU32(out.data(), kMagic);
    Wire::putU32(out.data() + 4, length);
    Wire::putU32(out.data() + 8, static_cast<std::uint32_t>(code));
    Wire::putU32(out.data() + 12, 0);
}

MessageContext* SocketMessageContext::clone() const
{
    // The copy shares the connection and takes over state and positions, but neither request nor
    // reply bytes, so readMore on it returns 0. It serves to answer a job later, and the caller
    // owns it.
    SocketMessageContext* copy = new SocketMessageContext(mConnection, nullptr, 0, mCommandPipe);
    copy->mState = mState;
    copy->mReadPos = mReadPos;
    copy->mAppended = mAppended;
    return copy;
}

// ---- IPC ----

IPCMessageContext::IPCMessageContext(std::shared_ptr<ConnectionInfo> connection, const std::uint8_t* message,
                                     std::size_t bytes, int device, std::uint32_t sessionLow, std::uint32_t sessionHigh)
    : FrameMessageContext(std::move(connection), message, bytes), mDevice(device), mSessionLow(sessionLow),
      mSessionHigh(sessionHigh)
{
    header(0, 0);
}

void IPCMessageContext::header(std::int32_t code, std::uint32_t length)
{
    // The flags word stays 0 here because writeSegments builds a header of its own for each
    // segment; IpcServer reads the code back from offset 0.
    std::uint8_t* h = mOut.data();
    Wire::putU32(h, static_cast<std::uint32_t>(code));
    Wire::putU32(h + 4, length);
    Wire::putU32(h + 8, 0);
    Wire::putU32(h + 12, 0);
    Wire::putU32(h + 16, mSessionLow);
    Wire::putU32(h + 20, mSessionHigh);
}

bool IPCMessageContext::writeSegments(int device, std::int32_t code, const std::uint8_t* data, std::size_t length,
                                      std::uint32_t sessionLow, std::uint32_t sessionHigh)
{
    std::size_t done = 0;
    // Runs at least once, so an answer without data still sends one header. 5000 bytes go out as
    // 4072 with the flag 1, then 928 with the flag 0, and both headers carry the full length 5000.
    do
    {
        const std::size_t part = length - done < static_cast<std::size_t>(kSegmentData) ? length - done : kSegmentData;
        std::uint8_t seg[kHeaderBytes + kSegmentData];
        Wire::putU32(seg, static_cast<std::uint32_t>(code));
        Wire::putU32(seg + 4, static_cast<std::uint32_t>(length));
        Wire::putU32(seg + 8, done + part < length ? 1u : 0u);
        Wire::putU32(seg + 12, 0);
        Wire::putU32(seg + 16, sessionLow);
        Wire::putU32(seg + 20, sessionHigh);
        if (part)
            std::memcpy(seg + kHeaderBytes, data + done, part);
        ssize_t n;
        do
            n = plat_write(device, seg, kHeaderBytes + part);
        while (n < 0 && errno == EINTR);
        // A partial write counts as a failure too; segments already written are not taken back.
        if (n != static_cast<ssize_t>(kHeaderBytes + part))
            return false;
        done += part;
    } while (done < length);
    return true;
}

void IPCMessageContext::replyJob(Job& job)
{
    // Writes from the calling thread, without a pipe, and with the session ids stored when the
    // request came in, even if a newer session has begun since.
    checkState(DEFERRED, __LINE__);
    std::int32_t code = FNDInternalError;
    std::size_t length = 0;
    if (job.status == 0)
    {
        code = isListCommand(job.command) ? -job.retVal : job.retVal;
        if (code <= 0 && job.data)
            length = static_cast<std::size_t>(job.replyCapacity);
    }
    if (!writeSegments(mDevice, code, job.data, length, mSessionLow, mSessionHigh))
        Log::warn(1, "Cannot answer job dcmd=%d over IPC: errno %d", static_cast<int>(job.command), errno);
}

MessageContext* IPCMessageContext::clone() const
{
    IPCMessageContext* copy = new IPCMessageContext(mConnection, nullptr, 0, mDevice, mSessionLow, mSessionHigh);
    copy->mState = mState;
    copy->mReadPos = mReadPos;
    copy->mAppended = mAppended;
    return copy;
}
