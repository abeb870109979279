#include <hddmgr_safemode/HMEventThread.hpp>
#include <hddmgr_safemode/THMQueue.hpp>

#include "HMSys.hpp"

#include <hddmgr_common/HMCommon.hpp>

#include <corekit/ZyString.hpp>

#include <plat/neutrino.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

using namespace HMCommon;

#define ET_DBG(fmt, ...) HM_TRACE(MOD_ITC, "CHMEventThread", fmt, ##__VA_ARGS__)
#define ET_WARN(fmt, ...) HM_INTERNAL(MOD_ITC, "WARNING_INTERNAL: " fmt, ##__VA_ARGS__)

namespace
{

const uint32_t kSyncMagic = 0xDEADBEEFu;
std::atomic<int> gHeapBlocks{0};

} // namespace

// ---- CHMThread ----

CHMThread::~CHMThread()
{
    if (isRunning())
    {
        ET_WARN("Shutdown error, thread has not been explicitly terminated!");
        join();
    }
}

void* CHMThread::entry(void* arg)
{
    auto* self = static_cast<CHMThread*>(arg);
    plat_thread_set_name(plat_thread_self(), self->mName.c_str());
    self->mExitCode = self->mRunnable->run();
    return nullptr;
}

void CHMThread::start(const char* name, IHMRunnable* runnable)
{
    if (isRunning())
        HM_FATAL("CHMThread::start: Attempt to start thread that is already running! (name=%s)", mName.c_str());
    mName = (name && *name) ? std::string(name).substr(0, 100) : "SMService_Default";
    mRunnable = runnable;
    mExitCode = 0;
    mFlags = FG_THREAD_RUNNING;
    const int rc = plat_thread_create(&mTid, nullptr, &CHMThread::entry, this);
    if (rc != 0)
        HM_FATAL("pthread_create() failed with <%i|%s>", rc, strerror(rc));
}

int CHMThread::join()
{
    if (!(mFlags & FG_THREAD_RUNNING))
        return mExitCode;
    const int rc = plat_thread_join(mTid, nullptr);
    if (rc != 0)
        ET_WARN("pthread_join() failed with <%i|%s>", rc, strerror(rc));
    mFlags = FG_THREAD_JOINED;
    return mExitCode;
}

// ---- CHMSignalChannel ----

CHMSignalChannel::CHMSignalChannel() : mPid(getpid())
{
    mChid = plat_channel_create(0);
    if (mChid >= 0)
        mCoid = plat_connect_attach(PLAT_ND_LOCAL_NODE, 0, mChid, PLAT_NTO_SIDE_CHANNEL, 0);
    if (mChid < 0 || mCoid < 0)
        HM_FATAL("Initialization of signal channel failed. terminate....");
}

CHMSignalChannel::~CHMSignalChannel()
{
    if (mCoid >= 0 && plat_connect_detach(mCoid) != 0)
        ET_WARN("ConnectDetach_r() failed with <%i|%s>", errno, strerror(errno));
    if (mChid >= 0 && plat_channel_destroy(mChid) != 0)
        ET_WARN("ChannelDestroy_r() failed with <%i|%s>", errno, strerror(errno));
}

void CHMSignalChannel::signal()
{
    if (plat_msg_send_pulse(mCoid, callerPriority(), 0, 0) != 0)
        HM_FATAL("MsgSendPulse() failed with <%i|%s>", errno, strerror(errno));
}

void CHMSignalChannel::signalSync()
{
    const uint32_t msg = kSyncMagic;
    if (plat_msg_send(mCoid, &msg, sizeof msg, nullptr, 0) < 0)
        HM_FATAL("MsgSend() failed with <%i|%s>", errno, strerror(errno));
}

int CHMSignalChannel::waitForSignal(SSignal& out)
{
    for (;;)
    {
        union
        {
            plat_pulse pulse;
            uint32_t word;
            char bytes[64];
        } buf;
        struct plat_msg_info info;
        const int rcvid = HMSys::receive(mChid, &buf, sizeof buf, &info);
        if (rcvid == 0)
        {
            if (buf.pulse.code == 0 && buf.pulse.value.sival_ptr == nullptr)
            {
                out.kind = SIGNAL_ASYNC;
                out.rcvid = 0;
                return 1;
            }
            ET_WARN("Unknown pulse code %i, value %i from [nd %i, pid %i, tid %i]", buf.pulse.code,
                    int(intptr_t(buf.pulse.value.sival_ptr)), int(info.nd), int(info.pid), int(info.tid));
            continue;
        }
        if (info.pid == mPid && info.msglen == int(sizeof(uint32_t)) && buf.word == kSyncMagic)
        {
            out.kind = SIGNAL_SYNC;
            out.rcvid = rcvid;
            return 1;
        }
        ET_WARN("Unexpected message from [nd %i, pid %i, tid %i]", int(info.nd), int(info.pid), int(info.tid));
        plat_msg_error(rcvid, EINVAL);
    }
}

void CHMSignalChannel::unblockSender(const SSignal& signal)
{
    if (signal.kind == SIGNAL_SYNC && plat_msg_reply(signal.rcvid, 0, nullptr, 0) != 0)
        ET_WARN("MsgReply() failed with <%i|%s>", errno, strerror(errno));
}

// ---- CHMEventThread ----

class CHMEventThread::CImpl : public IHMRunnable
{
public:
    enum
    {
        FG_SYNC = 0x01,
        FG_INLINE = 0x02,
        FG_HEAP = 0x04,
        FG_TERMINATE = 0x08,
        FG_TCB = 0x10,
    };
    enum
    {
        STATE_INACTIVE = 0,
        STATE_RUNNING = 1,
    };
    struct SItem
    {
        uint32_t flags;
        void* consumer;
        uintptr_t data;
    };
    struct SSyncRecord
    {
        uint32_t replyMarker;
        void* data;
    };

    CImpl(CHMEventThread& owner, const char* name, IHMEventThreadHooks* hooks)
        : mOwner(owner), mName(name && *name ? name : "Default"), mHooks(hooks)
    {
        int rc = pthread_mutex_init(&mMutex, nullptr);
        if (rc != 0)
            HM_FATAL("pthread_mutex_init() failed with <%i|%s>", rc, strerror(rc));
        rc = pthread_cond_init(&mCond, nullptr);
        if (rc != 0)
            HM_FATAL("pthread_cond_init() failed with <%i|%s>", rc, strerror(rc));
    }
    ~CImpl() override
    {
        pthread_cond_destroy(&mCond);
        pthread_mutex_destroy(&mMutex);
        SItem item;
        while (mQueue.pop(item))
            freeData(item);
    }

    void lock() { HMSys::lock(&mMutex); }
    void unlock() { HMSys::unlock(&mMutex); }
    static const char* stateName(int s) { return s == STATE_RUNNING ? "STATE_RUNNING" : "STATE_INACTIVE"; }

    static void freeData(const SItem& item)
    {
        if (item.flags & FG_HEAP)
        {
            free(reinterpret_cast<void*>(item.data));
            --gHeapBlocks;
        }
    }

    int doSendEvent(const SItem& item)
    {
        lock();
        if (mState != STATE_RUNNING)
        {
            unlock();
            freeData(item);
            return 0;
        }
        mQueue.push(item);
        unlock();
        mChannel.signal();
        return 1;
    }

    void start(bool attachToTCB, int cacheEntries)
    {
        lock();
        if (mState != STATE_INACTIVE || mStarting)
        {
            const int s = mState;
            unlock();
            ET_WARN("[%s] Ignore request, state=%s", mName.getBuffer(), stateName(s));
            return;
        }
        mStarting = true;
        mAttachToTCB = attachToTCB;
        unlock();
        ET_DBG("[%s] start(attachToTCB=%i, cacheEntries=%i)", mName.getBuffer(), int(attachToTCB), cacheEntries);
        mThread.join();
        mThread.start(mName.getBuffer(), this);
        lock();
        while (mState != STATE_RUNNING)
        {
            const int rc = pthread_cond_wait(&mCond, &mMutex);
            if (rc != 0)
                HM_FATAL("pthread_cond_wait() failed with <%i|%s>", rc, strerror(rc));
        }
        mStarting = false;
        unlock();
    }

    void stop(bool flushQueue)
    {
        ET_DBG("[%s] stop(flushQueue=%i)...", mName.getBuffer(), int(flushQueue));
        lock();
        if (mState != STATE_RUNNING)
        {
            const int s = mState;
            unlock();
            ET_DBG("[%s] Ignore request, state=%s", mName.getBuffer(), stateName(s));
            return;
        }
        // Without flushing the terminate item still waits for the events before it.
        SSyncRecord record{1, nullptr};
        mQueue.push(SItem{FG_TERMINATE | FG_SYNC, nullptr, reinterpret_cast<uintptr_t>(&record)});
        mState = STATE_INACTIVE;
        unlock();
        ET_DBG("send termination request...");
        mChannel.signalSync();
        ET_DBG("send termination request... DONE");
        mThread.join();
        ET_DBG("[%s] stop (flushQueue=%i)... DONE", mName.getBuffer(), int(flushQueue));
    }

    void deliver(SItem& item)
    {
        if (item.flags & FG_TCB)
        {
            HM_ASSERT(!(item.flags & FG_SYNC));
            auto* service = static_cast<CHMTCBService*>(item.consumer);
            const bool copy = (item.flags & (FG_INLINE | FG_HEAP)) != 0;
            void* data = (item.flags & FG_INLINE) ? static_cast<void*>(&item.data) : reinterpret_cast<void*>(item.data);
            service->handleTCBEvent(data, copy);
            return;
        }
        auto* consumer = static_cast<IHMEventConsumer*>(item.consumer);
        if (!consumer)
            return;
        if (item.flags & FG_SYNC)
            consumer->processEvent(IHMEventConsumer::EVENT_SYNC, reinterpret_cast<SSyncRecord*>(item.data)->data);
        else if (item.flags & FG_INLINE)
            consumer->processEvent(IHMEventConsumer::EVENT_COPY, &item.data);
        else if (item.flags & FG_HEAP)
            consumer->processEvent(IHMEventConsumer::EVENT_COPY, reinterpret_cast<void*>(item.data));
        else
            consumer->processEvent(IHMEventConsumer::EVENT_PLAIN, reinterpret_cast<void*>(item.data));
    }

    int run() override
    {
        // Attached before start returns, so that TCB events sent right
        // after start find the thread.
        lock();
        const bool attach = mAttachToTCB;
        unlock();
        if (attach)
            CHMTCBController::instance().attachThread(mName.getBuffer(), &mOwner);
        lock();
        mState = STATE_RUNNING;
        pthread_cond_signal(&mCond);
        unlock();
        if (mHooks)
            mHooks->onThreadStart();
        // The synchronous signal may be received before pulses of items
        // queued ahead of it: its sender is answered when its item is reached.
        CHMSignalChannel::SSignal sync{0, 0};
        for (;;)
        {
            CHMSignalChannel::SSignal sig{0, 0};
            if (mChannel.waitForSignal(sig) != 1)
                HM_FATAL("executeThread(): signal channel is not ready!");
            if (sig.kind == CHMSignalChannel::SIGNAL_SYNC)
                sync = sig;
            SItem item;
            lock();
            const bool got = mQueue.pop(item);
            unlock();
            if (!got)
            {
                ET_WARN("[%s] Spurious event, no data in the queue!", mName.getBuffer());
                continue;
            }
            if (item.flags & FG_TERMINATE)
            {
                mChannel.unblockSender(sync);
                break;
            }
            deliver(item);
            if ((item.flags & FG_SYNC) && reinterpret_cast<SSyncRecord*>(item.data)->replyMarker != 0)
            {
                mChannel.unblockSender(sync);
                sync = CHMSignalChannel::SSignal{0, 0};
            }
            freeData(item);
        }
        if (mHooks)
            mHooks->onThreadStop();
        if (attach)
            CHMTCBController::instance().doDetachThread(nullptr);
        return 0;
    }

    CHMEventThread& mOwner;
    CZyString mName;
    IHMEventThreadHooks* mHooks;
    CHMThread mThread;
    CHMSignalChannel mChannel;
    THMQueue<SItem> mQueue;
    pthread_mutex_t mMutex;
    pthread_cond_t mCond;
    int mState = STATE_INACTIVE;
    bool mStarting = false;
    bool mAttachToTCB = false;
};

CHMEventThread::CHMEventThread(const char* name, IHMEventThreadHooks* hooks) : mImpl(new CImpl(*this, name, hooks)) {}

CHMEventThread::~CHMEventThread()
{
    mImpl->stop(true);
    delete mImpl;
}

void CHMEventThread::start(bool attachToTCB, int cacheEntries)
{
    mImpl->start(attachToTCB, cacheEntries);
}

void CHMEventThread::stop(bool flushQueue)
{
    mImpl->stop(flushQueue);
}

int CHMEventThread::sendEvent(IHMEventConsumer* consumer, void* data)
{
    if (data && mImpl->doSendEvent(CImpl::SItem{0, consumer, reinterpret_cast<uintptr_t>(data)}))
        return 1;
    ET_DBG("Event is not sent due to inactive state");
    return 0;
}

int CHMEventThread::sendTCBEvent(void* consumer, void* data)
{
    if (!data)
        return 0;
    return mImpl->doSendEvent(CImpl::SItem{CImpl::FG_TCB, consumer, reinterpret_cast<uintptr_t>(data)});
}

int CHMEventThread::sendTCBEventInlined(void* consumer, const void* data, int size)
{
    if (!data || size <= 0 || !isRunning())
        return 0;
    CImpl::SItem item{CImpl::FG_TCB, consumer, 0};
    if (size <= int(sizeof(uint32_t)))
    {
        item.flags |= CImpl::FG_INLINE;
        memcpy(&item.data, data, size_t(size));
    }
    else
    {
        void* block = malloc(size_t(size));
        if (!block)
            HM_FATAL("malloc() failed with <%i|%s>", ENOMEM, strerror(ENOMEM));
        memcpy(block, data, size_t(size));
        ++gHeapBlocks;
        item.flags |= CImpl::FG_HEAP;
        item.data = reinterpret_cast<uintptr_t>(block);
    }
    return mImpl->doSendEvent(item);
}

bool CHMEventThread::isRunning() const
{
    mImpl->lock();
    const bool running = mImpl->mState == CImpl::STATE_RUNNING;
    mImpl->unlock();
    return running;
}

int CHMEventThread::queuedEvents() const
{
    mImpl->lock();
    const int n = int(mImpl->mQueue.size());
    mImpl->unlock();
    return n;
}

int CHMEventThread::signalChannelId() const
{
    return mImpl->mChannel.channelId();
}

int CHMEventThread::heapBlocksInUse()
{
    return gHeapBlocks;
}
