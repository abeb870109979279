// The IPC worker of the I/O-controller jobs: opens the channel, reads its
// frames and posts them to the service thread; the time-out supervision of
// a written request.
#include <swdljobs/GSwdlIpcWorker.hpp>
#include <swdljobs/ZyJobIOCBase.hpp>

#include "../common/JobTrace.hpp"

#include <corekit/ZyAssert.hpp>

#include <runtime/ZyThread.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace
{
CZyTraceScopeDef sWorkerDef(SWDLJOBS_SCOPE("CGSwdlIpcWorker"), "execute");

tZyUInt8 const kReady[] = {0x00, 0x41};
tZyUInt8 const kTimeout[] = {0x04, 0x66, 0x66, 0x66, 0x66};
} // namespace

CZyClassID const CGSwdlIpcWorkerNotificationEvent::sClassID("CGSwdlIpcWorkerNotificationEvent");

CGSwdlIpcWorkerNotificationEvent::CGSwdlIpcWorkerNotificationEvent(tZyUInt8 const* bytes, tZyUInt32 length)
    : mLength(length < FRAME_SIZE ? length : static_cast<tZyUInt32>(FRAME_SIZE))
{
    memset(mFrame, 0, sizeof mFrame);
    memcpy(mFrame, bytes, length < FRAME_SIZE ? length : static_cast<tZyUInt32>(FRAME_SIZE));
}

CZyString const CGSwdlIpcWorker::sChannelName("PGSWDLChannel");
std::atomic<bool> CGSwdlIpcWorker::sChannelOpen(false);

CGSwdlIpcWorker::CGSwdlIpcWorker(CZyIODevice* channel, char const* path, unsigned short serviceContext)
    : mChannel(channel), mPath(path), mServiceContext(serviceContext), mEmptyReads(0), mEmptyReadLimit(EMPTY_READ_LIMIT)
{
    memset(mBuffer, 0, sizeof mBuffer);
}

CGSwdlIpcWorker::~CGSwdlIpcWorker()
{
    sChannelOpen.store(false);
    if (mChannel->isOpened() && !mChannel->close())
    {
        ZY_CHEAP_ASSERT(mChannel->getLastError() <= 2);
    }
}

void CGSwdlIpcWorker::threadEntry(void* argument, CZyThread&)
{
    SStart const start = *static_cast<SStart*>(argument);
    CGSwdlIpcWorker worker(start.channel, start.path, start.serviceContext);
    CZyThread::run(worker);
}

void CGSwdlIpcWorker::post(tZyUInt8 const* bytes, tZyUInt32 length)
{
    (new CGSwdlIpcWorkerNotificationEvent(bytes, length))->send(mServiceContext);
}

int CGSwdlIpcWorker::execute()
{
    CZyTraceScope const scope(sWorkerDef);
    if (!mChannel->isOpened())
    {
        scope.sendFormattedMessage("IPC: open IO-channel %s", sChannelName.getBuffer());
        mChannel->open(mPath.getBuffer(), CZyIODevice::ACCESS_READ_WRITE);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!mChannel->isOpened())
        {
            int const e = errno;
            scope.sendFormattedError("Cannot open IPC channel %s, errno=%d(%s)!", sChannelName.getBuffer(), e,
                                     strerror(e));
            return 0;
        }
        scope.sendFormattedMessage("IPC channel %s opened", sChannelName.getBuffer());
        sChannelOpen.store(true);
        post(kReady, sizeof kReady);
    }
    memset(mBuffer, 0, sizeof mBuffer);
    auto const begin = std::chrono::steady_clock::now();
    // One read of up to 2 s, taken in slices so that a stop (the last job
    // destroyed) does not wait for the rest of it.
    int n = 0;
    for (int waited = 0; n == 0 && waited < READ_TIMEOUT_MS && isRunning(); waited += READ_SLICE_MS)
    {
        n = mChannel->read(mBuffer, sizeof mBuffer, READ_SLICE_MS);
    }
    if (n == 0 && !isRunning())
    {
        return 0;
    }
    if (n > 0)
    {
        scope.sendFormattedMessage("driver-SWDL: Read() returned with %Xh", n);
        post(mBuffer, static_cast<tZyUInt32>(n));
        CZyJobIOCBase::sWriteRequestPending.store(false);
        mEmptyReads = 0;
        return 0;
    }
    if (n < 0)
    {
        // A read that fails at once (the link is down) still counts as one
        // read of the full time: the supervision keeps its length and the
        // thread does not spin.
        auto const rest = std::chrono::milliseconds(READ_TIMEOUT_MS) - (std::chrono::steady_clock::now() - begin);
        if (rest.count() > 0)
        {
            std::this_thread::sleep_for(rest);
        }
    }
    if (CZyJobIOCBase::sWriteRequestPending.load())
    {
        ++mEmptyReads;
        scope.sendFormattedWarning(
            "[SWDL CORE] IPC: Read() returned with %d, WR-request pending cnt= %Xh, TD count=%Xh", n, mEmptyReads,
            static_cast<unsigned>(CZyJobIOCBase::sTDCount.load()));
        if (mEmptyReads > mEmptyReadLimit)
        {
            scope.sendFormattedError("[SWDL CORE] IPC: no answer after %d reads, send error frame", mEmptyReads);
            post(kTimeout, sizeof kTimeout);
            CZyJobIOCBase::sWriteRequestPending.store(false);
            mEmptyReads = 0;
        }
    }
    else
    {
        scope.sendFormattedMessage("[SWDL CORE] IPC: Read() returned with %d, no WR-request pending", n);
    }
    return 0;
}
