// The bridge's received-message event, its outgoing message and its reader.
#include <most_bridge/DSYSMOSTServerDSIIPCBridgeStub.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <corekit/ZySyslog.hpp>

#include <plat/fd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <sys/select.h>
#include <unistd.h>

namespace
{
CZyTraceScopeDef sTraceRx("sys_ipc_bridge_CDSYSMOSTServerDSIIPCBridgeStub", "rxThread");
int const kSelectTimeoutMs = 10000;
} // namespace

CZyClassID const CDSYSMOSTServerDSIIPCBridgeStubEvent::sClassID("CDSYSMOSTServerDSIIPCBridgeStubEvent");

void* CDSYSMOSTServerDSIIPCBridgeStubEvent::castToPtr(CZyClassID const& id)
{
    return id == sClassID ? this : CZyInternalEvent::castToPtr(id);
}

void CDSYSMOSTServerDSIIPCBridgeStubEvent::dispatchSelf(CZyDispatcher& dispatcher) const
{
    deliverEvent(dispatcher, sClassID, &deliver);
}

void CDSYSMOSTServerDSIIPCBridgeStubEvent::deliver(CZyEvent const& event, IZyEventConsumer& consumer)
{
    static_cast<IDSYSMOSTServerDSIIPCBridgeStubEventConsumer&>(consumer).processEvent(
        static_cast<CDSYSMOSTServerDSIIPCBridgeStubEvent const&>(event));
}

CZyBridgeOutMessage::CZyBridgeOutMessage(tZyUInt16 handle, tZyUInt32 updateId, tZyUInt16 cfKey)
    : mHeader(SZyBridgeMessageHeader::outgoing(handle, updateId, cfKey)), mHeaderBytes(), mCount(0), mCountedAt(-1)
{
    mHeader.toBytes(mHeaderBytes);
}

CZyByteStream& CZyBridgeOutMessage::addPart()
{
    if (mCount >= MAX_PARTS)
        return mParts[MAX_PARTS - 1];
    return mParts[mCount++];
}

CZyByteStream& CZyBridgeOutMessage::addCountedPart()
{
    mCountedAt = mCount;
    addPart();
    return addPart();
}

unsigned int CZyBridgeOutMessage::getTotalSize() const
{
    unsigned int total = SZyBridgeMessageHeader::SIZE;
    for (int i = 0; i < mCount; ++i)
        total += mParts[i].getLength();
    if (mCountedAt >= 0)
        total += 2u - mParts[mCountedAt].getLength();
    return total;
}

int CZyBridgeOutMessage::gather(struct iovec* out, int max)
{
    if (mCountedAt >= 0 && mParts[mCountedAt].getLength() == 0)
    {
        tZyUInt16 const size = static_cast<tZyUInt16>(mParts[mCountedAt + 1].getLength());
        mParts[mCountedAt] << size;
    }
    // A message without parts (the connection messages) carries length 0.
    mHeader.length = static_cast<tZyUInt16>(mCount == 0 ? 0u : getTotalSize());
    mHeader.toBytes(mHeaderBytes);
    if (max < 1 + mCount)
        return -1;
    out[0].iov_base = mHeaderBytes;
    out[0].iov_len = sizeof mHeaderBytes;
    for (int i = 0; i < mCount; ++i)
    {
        out[1 + i].iov_base = const_cast<tZyUInt8*>(mParts[i].getData());
        out[1 + i].iov_len = mParts[i].getLength();
    }
    return 1 + mCount;
}

void CZyBridgeOutMessage::dumpParts(CZyString& out, unsigned int max) const
{
    CZyByteStream all;
    for (int i = 0; i < mCount && all.getLength() < max; ++i)
    {
        unsigned int const take = std::min(max - all.getLength(), mParts[i].getLength());
        all.write(mParts[i].getData(), take);
    }
    all.dump(out);
}

void CZyBridgeOutMessage::dumpAll(CZyString& out) const
{
    CZyByteStream all(mHeaderBytes, sizeof mHeaderBytes);
    for (int i = 0; i < mCount; ++i)
        all.write(mParts[i].getData(), mParts[i].getLength());
    all.dump(out);
}

CDSYSMOSTServerDSIIPCBridgeStubIPCThread::CDSYSMOSTServerDSIIPCBridgeStubIPCThread(std::atomic<int>& descriptor,
                                                                                   unsigned int& maxPayload,
                                                                                   int& wakeFd)
    : mDescriptor(descriptor), mMaxPayload(maxPayload), mWakeFd(wakeFd)
{
}

int CDSYSMOSTServerDSIIPCBridgeStubIPCThread::IPCReadThread()
{
    CZyTraceScope const trace(sTraceRx);
    unsigned int const size = mMaxPayload + SZyBridgeMessageHeader::SIZE;
    tZyUInt8* buffer = new (std::nothrow) tZyUInt8[size];
    if (buffer == nullptr)
    {
        trace.sendError("CDSYSMOSTServerDSIIPCBridgeStub::IPCReadThread: No Memory!!");
        return 0;
    }
    int const fd = mDescriptor.load();
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    FD_SET(mWakeFd, &readable);
    struct timeval timeout = {kSelectTimeoutMs / 1000, 0};
    int const ready = ::select(std::max(fd, mWakeFd) + 1, &readable, nullptr, nullptr, &timeout);
    if (ready < 0 || (ready > 0 && FD_ISSET(mWakeFd, &readable)))
    {
        if (ready < 0)
            trace.sendFormattedError("CDSYSMOSTServerDSIIPCBridgeStub::IPCReadThread: select returned error. FD: %x %s",
                                     fd, std::strerror(errno));
        delete[] buffer;
        if (ready > 0)
            stop(); // closing: the bridge joins the reader
        return 0;
    }
    if (ready == 0)
    {
        trace.sendWarning("CDSYSMOSTServerDSIIPCBridgeStub::IPCReadThread: select Timeout");
        delete[] buffer;
        return 0;
    }
    ssize_t const got = ::read(fd, buffer, size);
    if (got < 0)
    {
        int const error = errno;
        ZySyslog::logMsg(0, ZySyslog::ERROR,
                         "CDSYSMOSTServerDSIIPCBridgeStub::IPCReadThread: IPC read error FD: %x. %s", fd,
                         std::strerror(error));
        trace.sendFormattedError("CDSYSMOSTServerDSIIPCBridgeStub::IPCReadThread: IPC read error FD: %x %s", fd,
                                 std::strerror(error));
        delete[] buffer;
        if (error == EBADF || error == ENETDOWN)
            stop();
        else
            ::usleep(100000);
        return 0;
    }
    if (got == 0)
    {
        trace.sendFormattedError("CDSYSMOSTServerDSIIPCBridgeStub::IPCReadThread: IPC Read returned zero (%d)", 0);
        delete[] buffer;
        // The daemon's end is gone: every later read is 0 at once, so pause
        // as after a read error rather than spin.
        ::usleep(100000);
        return 0;
    }
    if (sTraceRx.isFlagSet(0x08))
    {
        CZyString dump;
        CZyByteStream(buffer, static_cast<unsigned int>(got)).dump(dump);
        if (sTraceRx.isFlagSet(0x40))
            trace.sendFormattedMessage("CDSYSMOSTServerDSIIPCBridgeStub: FD: %x. received %d bytes \n %s", fd,
                                       static_cast<int>(got), dump.getBuffer());
    }
    (new CDSYSMOSTServerDSIIPCBridgeStubEvent(buffer, static_cast<int>(got)))->send();
    return 0;
}
