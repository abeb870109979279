#include "MessageContext.hpp"

#include "ConnectionContext.hpp"
#include "Job.hpp"
#include "Log.hpp"
#include "Wire.hpp"

#include <corekit/ZyAssert.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>

MessageContext::MessageContext(std::shared_ptr<ConnectionInfo> connection) : mConnection(std::move(connection)) {}

MessageContext::~MessageContext() = default;

bool MessageContext::checkState(int expected, unsigned line) const
{
    if (mState == expected)
        return true;
    doAssert(line, __FILE__, "wrong message context state");
    return false;
}

ResMgrPort::~ResMgrPort() = default;

ResMgrMessageContext::ResMgrMessageContext(std::shared_ptr<ConnectionInfo> connection, ResMgrPort& port, int rcvid,
                                           const std::uint8_t* msg, const Info& info)
    : MessageContext(std::move(connection)), mPort(&port), mRcvid(rcvid), mMsg(msg), mInfo(info)
{
}

void ResMgrMessageContext::writeHeader(std::int32_t retVal, std::int32_t nbytes)
{
    mRetVal = retVal;
    mNbytes = nbytes;
    std::uint8_t header[kHeaderBytes] = {0};
    Wire::putU32(header + 4, static_cast<std::uint32_t>(retVal));
    Wire::putU32(header + 8, static_cast<std::uint32_t>(nbytes));
    mPort->msgWrite(mRcvid, header, sizeof header, 0);
}

void ResMgrMessageContext::finish(std::int32_t resultCode, bool force)
{
    if (!force)
        checkState(READ, __LINE__);
    mState = ANSWERED;
    if (resultCode == FNDOK && mAppended > 0)
        writeHeader(0, mAppended);
    else if (resultCode < 0)
        writeHeader(-resultCode, mAppended);
    else if (resultCode == FNDBadArgument)
    {
        writeHeader(FNDBadArgument, 0);
        mDevctlStatus = EINVAL;
    }
    else
        writeHeader(resultCode, 0);
}

void ResMgrMessageContext::reply(std::int32_t resultCode, const void* data, int length)
{
    checkState(READ, __LINE__);
    if (!data && length > 0)
    {
        doAssert(__LINE__, __FILE__, "data");
        length = 0;
    }
    mState = ANSWERED;
    if (length > 0)
        mPort->msgWrite(mRcvid, data, static_cast<std::size_t>(length), kHeaderBytes);
    const std::int32_t nbytes = (mAppended > 0 && resultCode == FNDOK) ? mAppended : length;
    writeHeader(resultCode, nbytes);
}

int ResMgrMessageContext::readRequest(void* buffer, int max)
{
    checkState(FRESH, __LINE__);
    mState = READ;
    if (!ZY_ASSERT(buffer != nullptr))
        return -1;
    const int available = mInfo.msglen - kHeaderBytes;
    if (available <= 0)
        return available;
    int copied = available < max ? available : max;
    if (mMsg)
        std::memcpy(buffer, mMsg + kHeaderBytes, static_cast<std::size_t>(copied));
    else
        copied = 0;
    if (copied < max && mInfo.srcmsglen > copied + kHeaderBytes)
    {
        int want = mInfo.srcmsglen - kHeaderBytes - copied;
        if (want > max - copied)
            want = max - copied;
        long n;
        do
            n = mPort->msgRead(mRcvid, static_cast<std::uint8_t*>(buffer) + copied, static_cast<std::size_t>(want),
                               static_cast<std::size_t>(copied + kHeaderBytes));
        while (n < 0 && errno == EINTR);
        if (n < 0)
        {
            const int e = errno;
            Log::warn(1, "Cannot read message from client with nd %d, pid %d, tid %d, coid %d, errno %d",
                      static_cast<int>(mInfo.nd), mInfo.pid, mInfo.tid, mInfo.coid, e);
            return -e;
        }
        copied += static_cast<int>(n);
    }
    return copied;
}

int ResMgrMessageContext::readMore(void* buffer, int length)
{
    checkState(READ, __LINE__);
    if (!ZY_ASSERT(mReadPos >= 0) || !ZY_ASSERT(buffer != nullptr) || length <= 0)
        return 0;
    long n;
    do
        n = mPort->msgRead(mRcvid, buffer, static_cast<std::size_t>(length),
                           static_cast<std::size_t>(mReadPos + kHeaderBytes));
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return static_cast<int>(n);
    mReadPos += static_cast<int>(n);
    return static_cast<int>(n);
}

void ResMgrMessageContext::appendReply(const void* data, int length)
{
    checkState(READ, __LINE__);
    if (!ZY_ASSERT(data != nullptr) || length <= 0)
        return;
    mPort->msgWrite(mRcvid, data, static_cast<std::size_t>(length), static_cast<std::size_t>(kHeaderBytes + mAppended));
    mAppended += length;
}

void ResMgrMessageContext::replyJob(Job& job)
{
    checkState(DEFERRED, __LINE__);
    if (mRcvid == 0)
    {
        Log::warn(1, "Cannot finalize job dcmd=%d: rcvid unset", static_cast<int>(job.command));
        return;
    }
    if (job.status != 0)
    {
        mPort->msgError(mRcvid, job.status);
        return;
    }
    std::uint8_t header[kHeaderBytes] = {0};
    const std::int32_t ret = job.retVal < 0 ? -job.retVal : job.retVal;
    Wire::putU32(header + 4, static_cast<std::uint32_t>(ret));
    Wire::putU32(header + 8, static_cast<std::uint32_t>(job.replyCapacity));
    mPort->msgReply(mRcvid, 0, header, sizeof header, job.data,
                    job.data ? static_cast<std::size_t>(job.replyCapacity) : 0);
}

MessageContext* ResMgrMessageContext::clone() const
{
    ResMgrMessageContext* copy = new ResMgrMessageContext(*this);
    copy->mMsg = nullptr;
    return copy;
}
