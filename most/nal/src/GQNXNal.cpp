/*
 * Joins the MOST back end, the IPC decoder, the socket IPC and the dispatcher in one pulse-driven
 * loop and reports to the context that built the object. The constructor registers pulse sources
 * and message sinks, then may start a thread whose steps call the channel's process();
 * processQNXPulse() recognises a source by address or group and passes the work on. Two locked
 * queues, one for general jobs and one for message jobs, bring work into that loop, with a pulse
 * to wake it. Incoming messages are gathered into batches and, like network events, posted to the
 * owner context. deinit() ends the thread before it frees what the thread uses.
 */
#include <most/DSYSMOSTTypesUtil.hpp>
#include <most/GQNXNal.hpp>
#include <most/GQNXNalJobs.hpp>
#include <most/ZyMOSTTypes.hpp>

#include <runtime/ZyThread.hpp>
#include <runtime/ZyWorkerThread.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyOperatingSystem.hpp>

#include <plat/neutrino.h>
#include <plat/slog.h>
#include <plat/fd.h>
#include <plat/syspath.h>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#define NAL_POINT(var, point) CZyTraceScopeDef var("sys_most_nal_CGQNXNal", point)

namespace
{
NAL_POINT(sCtor, "CGQNXNal");
NAL_POINT(sDeinit, "deinit");
NAL_POINT(sPulse, "processQNXPulse");
NAL_POINT(sStat, "PulseStat");
NAL_POINT(sIpc, "IPC");
NAL_POINT(sEvent2, "onIpcDecoderSetEvent2");
NAL_POINT(sEvent1, "onIpcDecoderSetEvent");
NAL_POINT(sSubnet, "registerSubnet");
NAL_POINT(sRegistry, "processDeviceRegistry");
NAL_POINT(sMount, "checkNetworkMountPoint");
NAL_POINT(sJobs, "Jobs");
NAL_POINT(sKeys, "onNsGetFBlockKeys");
NAL_POINT(sResource, "Resources");
NAL_POINT(sBackEnd, "BackEnd");
NAL_POINT(sGateway, "Gateway");

char const kFile[] = "CGQNXNal.cpp";

// The NAL's own sources are recognised by their address, so their group matters little; pulses of
// the LLD and PMHT groups are recognised by the group alone, after the address tests have failed.
enum
{
    GROUP_NAL = 10,
    GROUP_LLD = 1,
    GROUP_PMHT = 2
};

void putBE16(CZyByteStream& s, tZyUInt16 v)
{
    tZyUInt8 b[2] = {tZyUInt8(v >> 8), tZyUInt8(v)};
    s.doWrite(b, 2);
}
void putBE32(CZyByteStream& s, tZyUInt32 v)
{
    tZyUInt8 b[4] = {tZyUInt8(v >> 24), tZyUInt8(v >> 16), tZyUInt8(v >> 8), tZyUInt8(v)};
    s.doWrite(b, 4);
}
// The byte order depends on the event: resource ids use this one, subnet registrations the
// big-endian helpers. 0x00000102 is written as 02 01 00 00 here and as 00 00 01 02 by putBE32().
void putLE32(CZyByteStream& s, tZyUInt32 v)
{
    tZyUInt8 b[4] = {tZyUInt8(v), tZyUInt8(v >> 8), tZyUInt8(v >> 16), tZyUInt8(v >> 24)};
    s.doWrite(b, 4);
}

} // namespace

// Counts since the last statistics trace. They are static, so several instances would add to the
// same numbers, and atomic, so that reading and clearing can be one step.
std::atomic<tZyUInt32> CGQNXNal::sCounters[CGQNXNal::C_COUNT];

// The context that runs this constructor is stored as the receiver of the events and message
// batches posted later. The order inside matters: default sinks are chosen first, the back end is
// attached after them and may override them, and the thread starts once the sinks are in place.
CGQNXNal::CGQNXNal(CGQNXNalConfig const& config, CGQNXConnection* connection)
    : mConfig(config), mConnection(connection), mOwnerContext(CZyThread::currentContextID()),
      mRequestedBoundary(config.boundary), mServerPulse(GROUP_NAL), mNsTimer(GROUP_NAL), mNsPerfTimer(GROUP_NAL),
      mResMgrPulse(GROUP_NAL), mMsgJobPulse(GROUP_NAL), mMsgJobTimer(GROUP_NAL), mRxBatchTimer(GROUP_NAL),
      mResJobTimer(GROUP_NAL), mJobPulse(GROUP_NAL), mProcMgr(GROUP_NAL), mSipcRxPulse(GROUP_NAL),
      mSipcConnPulse(GROUP_NAL), mSipcTimer(GROUP_NAL), mMhpTimer(GROUP_NAL), mStatTimer(GROUP_NAL),
      mMuteInterrupt(config.muteInterrupt, GROUP_NAL), mIpcDevice(1, GROUP_NAL),
      mResManager(config.resources, *this, this), mDispatcher(config.ownSubnet, config.dispatcherFlag),
      mIpcDecoder(config.ipcVersion1, config.ipcLongHeader, this)
{
    mJobs.reserve(50);
    mMsgJobs.reserve(50);
    if (!mConfig.resourceTable.empty())
    {
        mResManager.loadResourceTable(plat_system_path(mConfig.resourceTable).c_str());
    }
    for (CGQNXPulse* s : {static_cast<CGQNXPulse*>(&mServerPulse), static_cast<CGQNXPulse*>(&mNsTimer),
                          static_cast<CGQNXPulse*>(&mNsPerfTimer), &mResMgrPulse, &mMsgJobPulse,
                          static_cast<CGQNXPulse*>(&mMsgJobTimer), static_cast<CGQNXPulse*>(&mRxBatchTimer),
                          static_cast<CGQNXPulse*>(&mResJobTimer), &mJobPulse, static_cast<CGQNXPulse*>(&mProcMgr),
                          &mSipcRxPulse, &mSipcConnPulse, static_cast<CGQNXPulse*>(&mSipcTimer),
                          static_cast<CGQNXPulse*>(&mMhpTimer), static_cast<CGQNXPulse*>(&mStatTimer)})
        registerOwn(*s);
    if (mConfig.muteInterrupt != 0)
    {
        registerOwn(mMuteInterrupt);
        mMuteInterrupt.attach();
    }
    // A target of 0xFFFF means no socket IPC, and the pointer is therefore tested before each use
    // further down.
    if (mConfig.sipcSubnetTarget != 0xFFFF)
        mSocketIpc = new CGSocketIPC(static_cast<int>(mConfig.sipcMode), static_cast<int>(mConfig.sipcProtocol),
                                     &mSipcRxPulse, &mSipcConnPulse, this);
    for (SGNalSubnetEntry const& e : mConfig.subnets)
    {
        // A route value of 2 on either path hands the entry to the socket IPC, registered under
        // the common target subnet and not under the entry's own number. Other entries are
        // delivered by this object under their own subnet.
        if (e.primaryRoute == 2 || e.secondaryRoute == 2)
        {
            if (mSocketIpc != nullptr)
                mDispatcher.registerMsgSink(mConfig.sipcSubnetTarget, mSocketIpc);
        }
        else
        {
            mDispatcher.registerMsgSink(e.subnet, this);
        }
        if (e.final)
            mDispatcher.setSubnetFilter(e.subnet);
    }
    // Only the client mode connects at once. Otherwise start() is left to registerSubnet(), when
    // somebody registers the target subnet.
    if (mConfig.sipcMode == CGSocketIPC::MODE_CLIENT && mSocketIpc != nullptr)
        mSocketIpc->start();
    // The sink for a node with its own subnet: the socket IPC if there is one, else this object.
    // The self flags below take precedence over it, and with ownSubnet 0 and no flag set neither
    // sink is set at this point.
    IGNalMsgSink* const other =
        mSocketIpc != nullptr ? static_cast<IGNalMsgSink*>(mSocketIpc) : static_cast<IGNalMsgSink*>(this);
    if (mConfig.ctrlSinkSelf)
        mDispatcher.setCtrlMsgSink(this);
    else if (mConfig.ownSubnet != 0)
        mDispatcher.setCtrlMsgSink(other);
    if (mConfig.asyncSinkSelf)
        mDispatcher.setAsyncMsgSink(this);
    else if (mConfig.ownSubnet != 0)
        mDispatcher.setAsyncMsgSink(other);
    CZyTraceScope(sCtor).sendFormattedMessage("Register NAL as subnet msg sink for subnet 0x%04X",
                                              unsigned(mConfig.ownSubnet));
    mDispatcher.registerMsgSink(mConfig.ownSubnet, this);
    mDispatcher.addStaticRoutes(mConfig.staticRoutes);
    if (!mConfig.ipcDecoderBase.empty())
    {
        if (mIpcDecoder.init(mConfig.ipcDecoderBase) != 0)
            CZyTraceScope(sCtor).sendError("CGQNXNal::CGQNXNal - can't initialize IPC decoder");
        // The descriptor comes from the decoder, so init() has to run before this.
        mIpcDevice.setFd(mIpcDecoder.getControlFd());
        registerOwn(mIpcDevice);
        mIpcDevice.service();
    }
    attachBackEnd();
    // A back end in this process drives the INIC itself: the ring's messages
    // go to it, and its reports stay here, not with the other processor
    // over the socket IPC.
    if (mNs != nullptr)
    {
        // Placed after the choices made from the configuration so that it has the last word over
        // them.
        mDispatcher.setCtrlMsgSink(this);
        mDispatcher.setAsyncMsgSink(this);
        // The FBlocks list this node gives the ring.
        mDispatcher.setAnnouncedFBlockCheck(
            [this](tZyUInt16 key)
            {
                // getLocalFBlocks() returns a copy made under its lock. Keeping it in a local
                // makes begin() and end() belong to the same vector and lets the search run
                // without the lock.
                std::vector<tZyUInt16> const local = getLocalFBlocks();
                return std::find(local.begin(), local.end(), key) != local.end();
            });
        if (mSocketIpc != nullptr)
            mDispatcher.registerMsgSink(mConfig.sipcSubnetTarget, this);
    }
    mPacketizer.setNetServices(mNs);
    // Without the thread nothing in this class drives the channel, and runOnce() has to be called
    // from elsewhere for pulses to be handled.
    if (mConfig.startThread)
    {
        mThreadID = CZyThread::start(&CGQNXNal::threadProc, this, "NalThread");
        if (mThreadID == CZyThread::INVALID_CONTEXT_ID)
            CZyTraceScope(sCtor).sendError("CGQNXNal::CGQNXNal - can't start NalThread");
    }
    mNsTimer.start(1, 2000);
    mStatTimer.start(1, 1000);
    mNsPerfTimer.start(1, 100);
    mProcMgr.start();
}

CGQNXNal::~CGQNXNal()
{
    // Must come first: once the thread has been joined, the batch and both queues can be emptied
    // without their locks. Jobs still waiting are deleted without being run.
    deinit();
    for (CGMOSTRXMessage* m : mBatch)
        delete m;
    for (CGNalJob* j : mJobs)
        delete j;
    for (CGNalJob* j : mMsgJobs)
        delete j;
}

void CGQNXNal::registerOwn(CGQNXPulse& source)
{
    // Registered as not owned, because the sources are members of this object. The channel just
    // detaches them when deinit() removes the handler.
    mConnection->registerSource(&source, this, false);
}

// The back end is optional. It is loaded from a shared library when the environment names a
// device, and created through a factory function looked up by name. With no device, or after a
// failure, mNs stays null, which the other methods treat as a normal mode of operation.
void CGQNXNal::attachBackEnd()
{
    char const* const device = std::getenv("MOST_INIC_DEVICE");
    if (device == nullptr || *device == '\0')
        return;
    // RTLD_NOW resolves the library's symbols here, so a missing one makes the load fail at this
    // point and not in the middle of a later call. RTLD_LOCAL keeps its symbols from being used by
    // libraries loaded afterwards.
    mLibrary = dlopen(mConfig.backEndLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    tGNetServicesCreate create =
        mLibrary ? reinterpret_cast<tGNetServicesCreate>(dlsym(mLibrary, "most_ringstack_create")) : nullptr;
    if (create != nullptr)
        mNs = create(device, mConfig.ownSubnet, this);
    if (mNs == nullptr)
    {
        // dlerror() explains a library that could not be loaded. If it did load, a missing factory
        // function and a factory returning null both read as "create failed".
        char const* const why = mLibrary ? "create failed" : dlerror();
        CZyTraceScope(sBackEnd).sendFormattedError("CGQNXNal - no NetServices back end on %s (%s)", device,
                                                   why ? why : "");
        plat_slogf(0, 2, "[NAL] no NetServices back end on %s", device);
        if (mLibrary)
            dlclose(mLibrary);
        mLibrary = nullptr;
    }
}

void CGQNXNal::deinit()
{
    // The destructor calls this again after an explicit call, and the flag turns that second run
    // into a no-op.
    if (mDeinitDone)
        return;
    mDeinitDone = true;
    // The thread uses the back end, the socket IPC and the sinks, so it has to be joined before
    // they are deleted below.
    if (mThreadID != CZyThread::INVALID_CONTEXT_ID)
    {
        CZyThread::stop(mThreadID);
        if (!CZyThread::join(mThreadID))
            CZyTraceScope(sDeinit).sendFormattedWarning("CGQNXNal::deinit invalid thread value: %d", int(mThreadID));
        mThreadID = CZyThread::INVALID_CONTEXT_ID;
    }
    // The back end's code lives in the loaded library, so the object has to be deleted before
    // dlclose() unmaps that code.
    delete mNs;
    mNs = nullptr;
    mPacketizer.setNetServices(nullptr);
    if (mLibrary)
        dlclose(mLibrary);
    mLibrary = nullptr;
    delete mSocketIpc;
    mSocketIpc = nullptr;
    delete mGatewaySink;
    mGatewaySink = nullptr;
    mConnection->removeHandler(this);
    mLld.clear();
}

namespace
{
// NalThread's worker: one wait of the channel per step, no sleep between.
class CGNalWorker : public CZyWorkerThread
{
public:
    explicit CGNalWorker(CGQNXNal& nal, CGQNXPulse& wake) : mNal(nal), mWake(wake) {}
    void stop() override
    {
        // The stop request has to be recorded before the wake pulse goes out. The other way round,
        // the worker could wake, see no request and go back to waiting in the channel.
        CZyWorkerThread::stop();
        // The step waiting in the channel returns.
        mWake.send();
    }
    int execute() override { return mNal.runOnce(); }

private:
    CGQNXNal& mNal;
    CGQNXPulse& mWake;
};
} // namespace

void CGQNXNal::threadProc(void* nal, CZyThread&)
{
    CGQNXNal& self = *static_cast<CGQNXNal*>(nal);
    // The job pulse doubles as the wake-up for stopping. An extra one does no harm, since runJob()
    // returns at once when its queue is empty.
    CGNalWorker worker(self, self.mJobPulse);
    CZyThread::run(worker);
}

int CGQNXNal::runOnce()
{
    mConnection->getChannel()->process();
    return 0;
}

// ---- pulses

void CGQNXNal::processQNXPulse(CGQNXPulse& source)
{
    ++sCounters[C_CNT];
    CGQNXPulse* const s = &source;
    // A blocked back end gets no service or timer calls. The performance check, MHP, LLD and PMHT
    // branches test the pointer alone and so go on while it is blocked.
    bool const nsOn = mNs != nullptr && !mNsBlocked;
    if (s == &mProcMgr)
    {
        ++sCounters[C_PROCMGR];
        checkNetworkMountPoint();
    }
    else if (s == &mServerPulse)
    {
        ++sCounters[C_SRVPULSE];
        // Cleared before the service call, so that a request raised during the call can set the
        // flag again and is not wiped out afterwards.
        mServerPending.store(false);
        if (nsOn)
            mNs->serviceCall(s->getCode(), sCounters[C_SRVPULSE]);
    }
    else if (s == &mIpcDevice)
    {
        ++sCounters[C_IPCDEV];
        mIpcDecoder.processControlChannel();
    }
    else if (s == &mNsTimer)
    {
        ++sCounters[C_NST];
        if (nsOn)
        {
            mNs->timerCall(s->getCode(), sCounters[C_NST]);
            mNs->serviceCall(s->getCode(), sCounters[C_NST]);
        }
    }
    else if (s == &mNsPerfTimer)
    {
        ++sCounters[C_CHECKNSPERF];
        if (mNs)
            mNs->performanceCheck(s->getCode());
    }
    else if (s == &mResMgrPulse)
    {
        ++sCounters[C_RESMGRT];
        mResManager.runJobs();
    }
    else if (s == &mMuteInterrupt)
    {
        ++sCounters[C_IMUTE];
        mResManager.IntelligentMuteHandler(mNs, CGNalResManager::imERR_PIN_RISING, 0, nullptr);
        // Unmasked last, so the next interrupt can come in only after the mute handler has dealt
        // with this one.
        mMuteInterrupt.unmask();
    }
    else if (s == &mJobPulse)
    {
        ++sCounters[C_JOBQP];
        runJob();
    }
    else if (s == &mMsgJobPulse || s == &mMsgJobTimer)
    {
        // The pulse announces new message jobs, the timer retries one that could not finish. Both
        // run the same queue and differ only in the counter.
        ++sCounters[s == &mMsgJobPulse ? C_MSGJOBQP : C_MSGJOBQT];
        runMessageJobs();
    }
    else if (s == &mRxBatchTimer)
    {
        ++sCounters[C_MSGRXQT];
        // The time limit has passed before the batch was full, so what has gathered so far is
        // sent.
        deliverBatch();
    }
    else if (s == &mResJobTimer)
    {
        ++sCounters[C_RESJOBTIMEOUT];
        mResManager.onJobTimeout();
    }
    else if (s == &mSipcRxPulse)
    {
        ++sCounters[C_SIPCRX];
        if (mSocketIpc)
        {
            TZyVector<DSYSMOSTTypes::MessageType*> received;
            received.reserve(10);
            mSocketIpc->takeReceivedMessages(received);
            for (DSYSMOSTTypes::MessageType* m : received)
                mDispatcher.processMessage(m);
        }
    }
    else if (s == &mSipcConnPulse)
    {
        ++sCounters[C_SIPCCONN];
        // The client and handle were stored by the job that registerSubnet() queued, so the owner
        // gets back the values it registered with.
        raiseSubnetRegistered(mConfig.sipcSubnetTarget, mSipcClient, mSipcHandle);
    }
    else if (s == &mSipcTimer)
    {
        ++sCounters[C_SIPCTIMER];
        if (mSocketIpc)
            mSocketIpc->onTimerTick();
    }
    else if (s == &mMhpTimer)
    {
        ++sCounters[C_MHP];
        if (mNs)
            mNs->mhpTimerCall(s->getCode(), sCounters[C_MHP]);
    }
    else if (s == &mStatTimer)
    {
        traceStatistics();
    }
    else if (s->getGroup() == GROUP_LLD)
    {
        ++sCounters[C_LLD];
        if (mNs)
            mNs->lldCall(s->getCode(), sCounters[C_LLD]);
    }
    else if (s->getGroup() == GROUP_PMHT)
    {
        ++sCounters[C_PMHT];
        if (mNs)
            mNs->pmhtCall(reinterpret_cast<void*>(static_cast<intptr_t>(s->getValue())), sCounters[C_PMHT]);
    }
    else
    {
        ++sCounters[C_OTHER];
        CZyTraceScope(sPulse).sendFormattedError("no handling for received pulseID=%d pulseGroupID=%d", s->getCode(),
                                                 s->getGroup());
    }
    // Tested afresh and not through nsOn, because the work done above may have changed either
    // condition.
    if (mNs != nullptr && !mNsBlocked)
        mNs->serviceCheck();
    // Runs after every pulse, whatever its source, so a message that the back end could not take
    // gets another try at the next pulse, at the latest with one of the periodic timers.
    mDispatcher.retryPendingMessages();
}

void CGQNXNal::traceStatistics()
{
    tZyUInt32 v[C_COUNT];
    // The exchange reads and clears in one step. With a separate read and store, a count added in
    // between would be lost.
    for (int i = 0; i < C_COUNT; ++i)
        v[i] = sCounters[i].exchange(0);
    // More than 500 pulses since the last trace select the high-load text: 501 does, 500 does not.
    // Both texts take the same arguments in the same order, so a new counter has to be added to
    // both.
    CZyTraceScope(sStat).sendFormattedMessage(
        v[C_CNT] > 500 ? "[NAL] Pulse Stat (HIGH LOAD !!!): Cnt=%d,IpcDev=%d,ProcMgr=%d,SrvPulse=%d,NST=%d,"
                         "ResMgrT=%d,JobQP=%d (Pcktizr=%d),MsgJobQP=%d,MsgJobQT=%d,MsgRxQT=%d,CheckNsPerf=%d,"
                         "IMute=%d,ResJobTimeout=%d,SIPCRX=%d,SIPCConnPulse=%d,SIPCTimer=%d,MHP=%d,LLD=%d,PMHT=%d,"
                         "Other=%d"
                       : "[NAL] Pulse Stat: Cnt=%d,IpcDev=%d,ProcMgr=%d,SrvPulse=%d,NST=%d,ResMgrT=%d,JobQP=%d "
                         "(Pcktizr=%d),MsgJobQP=%d,MsgJobQT=%d,MsgRxQT=%d,CheckNsPerf=%d,IMute=%d,"
                         "ResJobTimeout=%d,SIPCRX=%d,SIPCConnPulse=%d,SIPCTimer=%d,MHP=%d,LLD=%d,PMHT=%d,Other=%d",
        v[C_CNT], v[C_IPCDEV], v[C_PROCMGR], v[C_SRVPULSE], v[C_NST], v[C_RESMGRT], v[C_JOBQP], v[C_PCKTIZR],
        v[C_MSGJOBQP], v[C_MSGJOBQT], v[C_MSGRXQT], v[C_CHECKNSPERF], v[C_IMUTE], v[C_RESJOBTIMEOUT], v[C_SIPCRX],
        v[C_SIPCCONN], v[C_SIPCTIMER], v[C_MHP], v[C_LLD], v[C_PMHT], v[C_OTHER]);
}

// ---- jobs

void CGQNXNal::queueJob(CGNalJob* job)
{
    if (job == nullptr)
    {
        doCheapAssert(__LINE__, kFile);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mJobLock);
        mJobs.push_back(job);
    }
    // Sent after the lock is released, so the woken thread does not run straight into it. Each job
    // gets its own pulse, which matches runJob() taking one job per call.
    mJobPulse.send();
}

size_t CGQNXNal::getJobCount()
{
    std::lock_guard<std::mutex> lock(mJobLock);
    return mJobs.size();
}

void CGQNXNal::runJob()
{
    CGNalJob* job = nullptr;
    {
        std::lock_guard<std::mutex> lock(mJobLock);
        if (mJobs.empty())
            return;
        job = mJobs.front();
        mJobs.erase(mJobs.begin());
    }
    // Run outside the lock: a job may queue the next one.
    if (job)
        job->execute(mNs, mDispatcher, *this, mPacketizer);
    // The queue owned the job, and it ends here whatever execute() returned. A general job runs
    // once, unlike a message job, which stays queued when it returns 0.
    delete job;
}

void CGQNXNal::runMessageJobs()
{
    // Held while the jobs run, so senders wait that long. A message job must not call
    // sendMessage() or sendInternal() itself: they lock this same mutex, which is not recursive.
    std::lock_guard<std::mutex> lock(mMsgJobLock);
    while (!mMsgJobs.empty())
    {
        CGNalJob* const job = mMsgJobs.front();
        // A result of 0 means not finished. The job stays at the front and the timer brings us
        // back, which keeps the order: with A and B queued and A returning 0, B waits too, even if
        // it could run.
        if (job->execute(mNs, mDispatcher, *this, mPacketizer) == 0)
        {
            mMsgJobTimer.start(2, 0);
            return;
        }
        mMsgJobs.erase(mMsgJobs.begin());
        delete job;
    }
}

// Only queues the message; the caller has to raise the message-job pulse, as sendInternal() does,
// or the job waits for the next run of the queue. The result is the queue length including this
// message, so 3 means that two were waiting before it.
tZyUInt16 CGQNXNal::sendMessage(DSYSMOSTTypes::MessageType const& message)
{
    CGNalJob* const job = new CGMessageJob(message);
    std::lock_guard<std::mutex> lock(mMsgJobLock);
    mMsgJobs.push_back(job);
    return static_cast<tZyUInt16>(mMsgJobs.size());
}

void CGQNXNal::sendInternal(DSYSMOSTTypes::MessageType const& message)
{
    sendMessage(message);
    raiseMessageJobPulse();
}

// ---- events

void CGQNXNal::sendEvent(tZyUInt32 type, tZyUInt32 length, tZyUInt8 const* data)
{
    // Data may be null when the length is 0, which gives an event with an empty payload. Null with
    // a non-zero length trips the assert, and if that returns, the event still goes out without
    // data.
    CZyByteStream stream;
    if (length != 0)
    {
        if (data == nullptr)
            doCheapAssert(__LINE__, kFile);
        else
            stream.doWrite(data, length);
    }
    sendEvent(type, stream);
}

void CGQNXNal::sendEvent(tZyUInt32 type, CZyByteStream const& data)
{
    CGNalEvent* const e = new CGNalEvent();
    e->getEventData().setType(type);
    e->getEventData().setData(data);
    e->getEventData().trace("IGNal::sendEvent");
    // The event is not touched or deleted here after this call; it now belongs to the delivery to
    // the owner context.
    e->send(mOwnerContext);
}

void CGQNXNal::sendErrorEvent(tZyUInt32 code)
{
    CGNalEvent* const e = new CGNalEvent();
    e->getEventData().setType(GNalTypes::EVENT_Error);
    e->getEventData().setStatus(code);
    e->getEventData().trace("IGNal::sendEvent");
    e->send(mOwnerContext);
}

void CGQNXNal::onNsSetEvent(tZyUInt32 type, tZyUInt32 length, tZyUInt8 const* data)
{
    using namespace GNalTypes;
    // Cases that end in break pass the event on to the owner through the sendEvent() at the
    // bottom, including types not listed here. Cases that return, MostMsgACK and SourceDrop, are
    // dealt with here and the owner never sees them.
    switch (type)
    {
    case EVENT_NetNotReady:
    case EVENT_StopNetservices:
        // The remembered state lets repeated reports through without cleaning the sockets again,
        // while the mute handler is told every time. A stop of the net services is stored as
        // NetNotReady, so the two events count as one state.
        if (mNetState != EVENT_NetNotReady)
        {
            mNetState = EVENT_NetNotReady;
            mResManager.cleanupSockets(5);
        }
        mResManager.IntelligentMuteHandler(mNs, CGNalResManager::imPROTECTED_MODE, 0, nullptr);
        mDispatcher.discardPendingMessages();
        break;
    case EVENT_NetReady:
        // Jobs left from an earlier start are cancelled before the new set is added; done
        // afterwards, this would remove the new ones as well.
        mResManager.cancelAllJobs();
        mResManager.addPortJobs(mNs);
        mResManager.addSetMuteModeJob(mNs);
        mResManager.addPartitionerJob(mNs);
        mResManager.IntelligentMuteHandler(mNs, CGNalResManager::imATTACH_MODE, 0, nullptr);
        break;
    case EVENT_NetOn:
        // Byte 1 is the node position and byte 2 the boundary. Shorter data leaves both old values
        // in place, and the rest of the case still runs.
        if (length >= 3 && data != nullptr)
        {
            std::lock_guard<std::mutex> lock(mShared);
            mNodePosition = data[1];
            mCurrentBoundary = data[2];
        }
        if (mNetState != EVENT_NetOn)
        {
            mNetState = EVENT_NetOn;
            // For each of the two kinds, the old sockets are destroyed before new ones are
            // created. This happens only on the change to NetOn, not when it is reported again.
            mResManager.addDestroySocketsJobs(mNs, 0, 1);
            mResManager.addCreateSocketsJobs(mNs, 0, 1);
            mResManager.addDestroySocketsJobs(mNs, 0, 2);
            mResManager.addCreateSocketsJobs(mNs, 0, 2);
        }
        mResManager.IntelligentMuteHandler(mNs, CGNalResManager::imNET_ON, 0, nullptr);
        // 255 stands for no requested boundary. Any other value is applied again at each NetOn.
        if (getRequestedBoundary() != 255)
            setBoundary(getRequestedBoundary());
        break;
    case EVENT_NetOff:
        if (mNetState != EVENT_NetOff)
        {
            mNetState = EVENT_NetOff;
            mResManager.cleanupSockets(2);
        }
        mResManager.IntelligentMuteHandler(mNs, CGNalResManager::imNET_OFF, 0, nullptr);
        mDispatcher.discardPendingMessages();
        break;
    case EVENT_NetCommReady:
        mCommState = EVENT_NetCommReady;
        mResManager.IntelligentMuteHandler(mNs, CGNalResManager::imSYSTEMSTATE_OK, 0, nullptr);
        break;
    case EVENT_NetCommNotReady:
        if (mCommState != EVENT_NetCommNotReady)
        {
            mCommState = EVENT_NetCommNotReady;
            mResManager.cleanupSockets(2);
        }
        mResManager.IntelligentMuteHandler(mNs, CGNalResManager::imSYSTEMSTATE_NOT_OK, 0, nullptr);
        break;
    case EVENT_Unlock:
        mResManager.IntelligentMuteHandler(mNs, CGNalResManager::imNET_Unlock, 0, nullptr);
        break;
    case EVENT_LockStable:
        mResManager.IntelligentMuteHandler(mNs, CGNalResManager::imNET_Stablelock, 0, nullptr);
        break;
    case EVENT_NodePosition:
        if (length >= 1 && data != nullptr)
        {
            std::lock_guard<std::mutex> lock(mShared);
            mNodePosition = data[0];
        }
        break;
    case EVENT_Bandwidth:
        // The boundary is byte 1 here, but byte 2 in NetOn. An unchanged value queues no jobs.
        // getCurrentBoundary() takes mShared itself, so the comparison has to be made before the
        // lock below.
        if (length >= 3 && data != nullptr && data[1] != getCurrentBoundary())
        {
            // A boundary of 0 is accepted only if the back end reports the capability asked for
            // here; without a back end it is ignored.
            if (data[1] != 0 || (mNs != nullptr && mNs->getCapability(6, 0) != 0))
            {
                {
                    std::lock_guard<std::mutex> lock(mShared);
                    mCurrentBoundary = data[1];
                }
                mResManager.addDestroySocketsJobs(mNs, 0, 1);
                mResManager.addCreatePacketJobs(mNs, data[1]);
            }
        }
        break;
    case EVENT_ScDemute:
        // Only the low byte of the length is passed on: 260 would arrive as 4.
        mResManager.IntelligentMuteHandler(mNs, CGNalResManager::imScDemute, length & 0xFF, data);
        break;
    case EVENT_MostMsgNotACK:
        mDispatcher.onActivateSpecialCtrlMsgBufferFilter();
        break;
    case EVENT_MostMsgACK:
        mDispatcher.onDeactivateSpecialCtrlMsgBufferFilter();
        return;
    case EVENT_DeviceIDChanged:
        if (length >= 2 && data != nullptr)
        {
            // High byte first: 01 23 gives 0x0123. The dispatcher keeps an own copy of the address
            // and has to be told as well.
            mOwnAddress.store(static_cast<tZyUInt16>(data[0] << 8 | data[1]));
            mDispatcher.setOwnDeviceAddress(mOwnAddress.load());
        }
        break;
    case EVENT_GroupAddressChanged:
        if (length >= 2 && data != nullptr)
            mGroupAddress = static_cast<tZyUInt16>(data[0] << 8 | data[1]);
        break;
    case EVENT_SourceDrop:
        mResManager.IntelligentMuteHandler(mNs, CGNalResManager::imSourceDrop, 1, data);
        return;
    default:
        break;
    }
    sendEvent(type, length, data);
}

void CGQNXNal::onIpcDecoderSetEvent(int type, const uint8_t* data, size_t length)
{
    // Null data drops the event here, even with length 0, whereas sendEvent() would send it with
    // an empty payload.
    if (data == nullptr)
        return;
    if (type == GNalTypes::EVENT_NodePosition && length > 0)
    {
        {
            std::lock_guard<std::mutex> lock(mShared);
            mNodePosition = data[0];
        }
        CZyTraceScope(sEvent1).sendFormattedMessage("CGQNXNal::onIpcDecoderSetEvent - new node position %u.",
                                                    unsigned(data[0]));
    }
    else if (type == GNalTypes::EVENT_DeviceIDChanged && length > 1)
    {
        mOwnAddress.store(static_cast<tZyUInt16>(data[0] << 8 | data[1]));
        CZyTraceScope(sEvent1).sendFormattedMessage("CGQNXNal::onIpcDecoderSetEvent - new deviceID 0x%04X.",
                                                    unsigned(mOwnAddress.load()));
    }
    else if (type == GNalTypes::EVENT_NetOn && length > 1)
    {
        {
            std::lock_guard<std::mutex> lock(mShared);
            // Only the position is taken from NetOn on this path, so two bytes are enough; the
            // boundary stays as it was.
            mNodePosition = data[1];
        }
        CZyTraceScope(sEvent1).sendFormattedMessage("CGQNXNal::onIpcDecoderSetEvent - new node position %u.",
                                                    unsigned(data[1]));
    }
    sendEvent(static_cast<tZyUInt32>(type), static_cast<tZyUInt32>(length), data);
}

// Turns a completion from the decoder into an event for the owner. The input holds a
// NUL-terminated resource name, for an init completion a second one, then a status and optional
// info bytes. The output holds the little-endian resource id, for a sink's init completion the
// second id too, then the status, two info bytes and the rest.
void CGQNXNal::onIpcDecoderSetEvent2(int type, const uint8_t* data, size_t length)
{
    if (data == nullptr)
        return;
    CZyTraceScope t(sEvent2);
    // Names are bounded by the data: one without its NUL drops the event.
    auto nameEnd = [&](size_t from) -> size_t
    {
        // Returning length means that no terminator was found. This test also keeps length - from
        // from wrapping round when the position is already past the end.
        if (from >= length)
            return length;
        void const* nul = std::memchr(data + from, 0, length - from);
        return nul ? static_cast<size_t>(static_cast<uint8_t const*>(nul) - data) : length;
    };
    size_t const end1 = nameEnd(0);
    if (end1 >= length)
    {
        t.sendError("CGQNXNal::onIpcDecoderSetEvent2-Unexpected EventType");
        return;
    }
    char const* const h1 = reinterpret_cast<char const*>(data);
    CZyByteStream out;
    size_t p = end1 + 1;
    putLE32(out, mResManager.getResId(h1));
    tZyUInt32 newType = static_cast<tZyUInt32>(type);
    bool const source = mResManager.getResourceNameType(mResManager.getResId(h1)) == 2;
    if (type == GNalTypes::EVENT_InitResourceComplete)
    {
        // An init completion carries the second name for sources as well. It has to be stepped
        // over in both cases to reach the status, but its id is written for sinks only.
        size_t const end2 = nameEnd(p);
        if (end2 >= length)
        {
            t.sendError("CGQNXNal::onIpcDecoderSetEvent2-Unexpected EventType");
            return;
        }
        if (source)
        {
            newType = GNalTypes::EVENT_SourceInitComplete;
        }
        else
        {
            newType = GNalTypes::EVENT_SinkInitComplete;
            putLE32(out, mResManager.getResId(reinterpret_cast<char const*>(data + p)));
        }
        p = end2 + 1;
    }
    else if (type == GNalTypes::EVENT_DeinitResourceComplete)
    {
        newType = source ? GNalTypes::EVENT_SourceDeInitComplete : GNalTypes::EVENT_SinkDeInitComplete;
    }
    else
    {
        t.sendError("CGQNXNal::onIpcDecoderSetEvent2-Unexpected EventType");
    }
    t.sendFormattedMessage("CGQNXNal::onIpcDecoderSetEvent2 - ui8BufPos %d", int(p));
    tZyUInt8 status = 0;
    if (p < length)
        status = data[p];
    tZyUInt8 zero = 0;
    out.doWrite(&status, 1);
    ++p;
    // With 01 20 after the names, the output is 01 20 00 and then 20, as p is not advanced past
    // the info byte. With just 00, it is 00 00 00 and then the 0 added below.
    if (p < length && status != 0)
    {
        out.doWrite(data + p, 1);
        out.doWrite(&zero, 1);
    }
    else
    {
        out.doWrite(&zero, 1);
        out.doWrite(&zero, 1);
    }
    // The byte after the status is the status info's third byte, as the
    // wrapper reads it for every completion; an answer that ends at its
    // status gets a 0 there, so that its event is not too short to answer.
    if (p < length)
        out.doWrite(data + p, length - p);
    else
        out.doWrite(&zero, 1);
    t.sendFormattedMessage("CGQNXNal::onIpcDecoderSetEvent2 - EventData.size() %d", int(out.getLength()));
    sendEvent(newType, out);
}

// Returns false if the message came from the node's own subnet, and the caller then discards it.
// Otherwise it fills in the own subnet where an address lacks one, changing the message in place.
// With no own subnet known, the message passes unchanged.
bool CGQNXNal::filterIpcMessage(DSYSMOSTTypes::MessageType& m) const
{
    // Read once, so that one call works with a single value even if the subnet changes meanwhile.
    tZyUInt8 const s = mOwnSubnetID.load();
    if (s != 0 && ZyMOSTTypes::getSubnetID(m.sourceAddress) == s)
        return false;
    if (s == 0)
        return true;
    // Remembered before the source address is rewritten, because the payload step further down
    // needs to know how the address arrived.
    bool const sourceWithoutSubnet = ZyMOSTTypes::getSubnetID(m.sourceAddress) == 0;
    if (m.sourceAddress != 0 && sourceWithoutSubnet)
        m.sourceAddress = ZyMOSTTypes::createDeviceID(m.sourceAddress, s);
    tZyUInt32 const size = m.payload.getSize();
    // This message carries an address in payload bytes 1 and 2, high byte first, which gets the
    // same treatment as the source. The size test guarantees that byte 2 exists.
    if (m.functionID == 0x001 && m.opType == 0 && size > 2)
    {
        tZyUInt8* b = m.payload.getBuffer();
        tZyUInt16 const a = static_cast<tZyUInt16>(b[1] << 8 | b[2]);
        if (ZyMOSTTypes::getSubnetID(a) == 0)
        {
            tZyUInt16 const n = ZyMOSTTypes::createDeviceID(a, s);
            b[1] = static_cast<tZyUInt8>(n >> 8);
            b[2] = static_cast<tZyUInt8>(n);
        }
    }
    if (mConfig.addressRewriting && m.opType == 2 && sourceWithoutSubnet && size > 0 &&
        (m.functionID == 0x101 || m.functionID == 0x102 || m.functionID == 0x111 || m.functionID == 0x112))
    {
        tZyUInt8* b = m.payload.getBuffer();
        // The high half of the first byte takes the subnet if it is still empty: with subnet 3,
        // 0x05 becomes 0x35, while 0x25 stays as it is.
        if ((b[0] >> 4) == 0)
            b[0] = static_cast<tZyUInt8>(b[0] | (s << 4));
    }
    return true;
}

void CGQNXNal::onIpcDecoderMessageReceived(const CGMOSTRXMessage& message)
{
    DSYSMOSTTypes::MessageType m = message.getMessage();
    char text[160];
    if (!filterIpcMessage(m))
    {
        DSYSMOSTTypes::dumpMostMessage(m, text, sizeof text);
        CZyTraceScope(sIpc).sendFormattedError("[IPC] %s ... (own subnet - msg discarded)", text);
        return;
    }
    // Tested first to save the cost of formatting the message when nobody traces it.
    if (sIpc.getEffectiveLevel() & ZyTraceLevel::MESSAGE)
    {
        CZyTraceScope t(sIpc);
        DSYSMOSTTypes::dumpMostMessage(m, text, sizeof text);
        t.sendFormattedMessage("[IPC] %s ...", text);
    }
    // The decoder calls from its receive thread: the batch and the
    // dispatcher are NalThread's, so the message waits in the message-job
    // queue.
    if (!DSYSMOSTTypes::isIntMostAddress(m.targetAddress))
    {
        // The INIC's header names no client (the decoder gives the node's
        // own address): the node's messages are routed by FBlock and to
        // their requesters, as the back end's are, else a request for a
        // local FBlock would find nobody.
        m.targetAddress = mConfig.ownSubnet;
        sendInternal(m);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mMsgJobLock);
        // The message is captured by value, since the job runs after this call has returned. It
        // bypasses the dispatcher and is delivered at once, together with anything already waiting
        // in the batch, so earlier messages stay ahead of it.
        mMsgJobs.push_back(new CGNalCallJob(
            [this, m](IGNetServices*)
            {
                mBatch.push_back(new CGMOSTRXMessage(m));
                deliverBatch();
            }));
    }
    raiseMessageJobPulse();
}

// ---- local delivery

void CGQNXNal::sendThroughIpc(DSYSMOSTTypes::MessageType const& m)
{
    tZyUInt32 const size = m.payload.getSize();
    // The decoder takes a 16-bit size, so larger payloads are refused before the cast: 65536 would
    // turn into 0. A failure is only traced, and the message stays the caller's to delete.
    if (size > 0xFFFF || !mIpcDecoder.sendMessage(m.targetAddress, m.fblockID, m.instanceID, m.functionID, m.opType,
                                                  m.payload.getData(), static_cast<uint16_t>(size)))
    {
        char text[160];
        DSYSMOSTTypes::dumpMostMessage(m, text, sizeof text);
        CZyTraceScope(sIpc).sendFormattedError("[IPC] %s ... (not sent to the INIC)", text);
    }
}

// A result of 1 means the message has been used up and the caller must not touch it again. With 2
// or 3 it has not been deleted and still belongs to the caller, who can offer it again later.
tZyUInt32 CGQNXNal::processMessage(DSYSMOSTTypes::MessageType* message)
{
    if (message == nullptr)
        return 1;
    if (DSYSMOSTTypes::isExtMostAddress(message->targetAddress))
    {
        if (mNs == nullptr)
        {
            // Without a back end the INIC is the other processor's: with
            // the decoder open the message goes to the ring through it.
            if (ipcOpen())
                sendThroughIpc(*message);
            delete message;
            return 1;
        }
        bool const control = message->transmissionType == 0;
        if ((control ? mNs->isControlReady() : mNs->isAsyncReady()) != 0)
        {
            if (message->transmissionType == DSYSMOSTTypes::TRANSMISSION_PACKETIZER)
            {
                // Either the packetizer has taken the message or it goes back through the
                // dispatcher. In both cases it has been passed on and must not be deleted here.
                if (offerToPacketizer(mPacketizer, message))
                    mDispatcher.processMessage(message);
                return 1;
            }
            tZyUInt8 const r = mNs->transmit(*message);
            // The back end could not take the message now. It is kept alive, and the result, 2 for
            // 2 and 3 for 7, tells the caller to hold on to it.
            if (r == 2 || r == 7)
                return r == 2 ? 2 : 3;
            if (r == IGNetServices::TRANSMIT_REFUSED)
            {
                // Never to be sent: it ends here, not in a retry queue.
                char text[160];
                DSYSMOSTTypes::dumpMostMessage(*message, text, sizeof text);
                CZyTraceScope(sBackEnd).sendFormattedError("[NAL] %s ... (refused by the INIC, dropped)", text);
            }
            delete message;
            return 1;
        }
    }
    // Reached by messages for local addresses, and by external ones when the back end's control or
    // async side is not ready. The received form is built before the original is deleted.
    appendToBatch(new CGMOSTRXMessage(*message));
    delete message;
    return 1;
}

// With a batch size of 4, the first message starts the timer and the fourth stops it and delivers.
// Only the first starts it, so the wait is counted from the oldest message. With a size of 1 every
// message goes out at once and no timer is used.
void CGQNXNal::appendToBatch(CGMOSTRXMessage* message)
{
    mBatch.push_back(message);
    if (mBatch.size() >= mConfig.rxBatchSize)
    {
        mRxBatchTimer.stop();
        deliverBatch();
    }
    else if (mBatch.size() == 1 && mConfig.rxBatchSize > 1)
    {
        mRxBatchTimer.start(mConfig.rxBatchTimeMs, 0);
    }
}

void CGQNXNal::deliverBatch()
{
    if (mBatch.empty())
        return;
    CGNalMessageEvent* const e = new CGNalMessageEvent();
    e->getMessages() = mBatch;
    // Only the pointers are cleared. The messages now belong to the event, so they must not be
    // deleted here.
    mBatch.clear();
    e->send(mOwnerContext);
}

// ---- subnets, registries, mount point

void CGQNXNal::raiseSubnetRegistered(tZyUInt16 subnet, tZyUInt32 client, tZyUInt32 handle)
{
    // Ten bytes, high byte first: two for the subnet, four for the client and four for the handle.
    // Subnet 0x0300 thus starts the data with 03 00.
    CZyByteStream s;
    putBE16(s, subnet);
    putBE32(s, client);
    putBE32(s, handle);
    sendEvent(GNalTypes::EVENT_SubnetRegistered, s);
}

void CGQNXNal::registerSubnet(tZyUInt16 subnet, tZyUInt32 clientID, tZyUInt32 handle)
{
    CZyTraceScope t(sSubnet);
    if (subnet == mConfig.sipcSubnetTarget)
    {
        t.sendFormattedMessage("MSS::NAL registerSubnet subnetAddress=0x%04X, clientID=%d, instanciate SIPC",
                               unsigned(subnet), int(clientID));
        if (mSocketIpc == nullptr)
            return;
        // Stored by a job, so the values are written by the same loop that reads them when the
        // connection pulse arrives, and they need no lock.
        queueJob(new CGNalCallJob(
            [this, clientID, handle](IGNetServices*)
            {
                mSipcClient = clientID;
                mSipcHandle = handle;
            }));
        queueJob(new CGSubnetJob(*this, subnet, 0, mSocketIpc, 0));
        mSocketIpc->start();
        return;
    }
    if (subnet == mConfig.gatewaySubnet)
    {
        // The gateway subnet is queued without a sink. Here and in the general case below, the
        // client id is cut to its low byte: 0x105 becomes 05.
        queueJob(new CGSubnetJob(*this, subnet, static_cast<tZyUInt8>(clientID), nullptr, handle));
        return;
    }
    t.sendFormattedMessage("MSS::NAL registerSubnet subnetAddress=%d, clientID=%d", int(subnet), int(clientID));
    queueJob(new CGSubnetJob(*this, subnet, static_cast<tZyUInt8>(clientID), this, handle));
}

void CGQNXNal::processDeviceRegistry(CGFBlockEntryTable const& registry)
{
    if (mNs != nullptr)
    {
        // The entries come from the registry still in force, so this loop has to run before
        // setDeviceRegistry() replaces it. FBlocks that the new registry no longer has are removed
        // from the back end.
        TZyVector<CGDispatchDataBase::SKeyEntry> const keys = mDispatcher.getDispatchDataBase().getEntries();
        for (size_t i = 0; i < keys.size(); ++i)
        {
            // Dropping the low 12 bits leaves the part that the registry is searched by: 0x2201345
            // gives 0x2201, and the call becomes removeFBlock(0x22, 0x01).
            tZyUInt16 const fblockKey = static_cast<tZyUInt16>(keys[i].key >> 12);
            if (registry.findKey(fblockKey) < 0)
                mNs->removeFBlock(static_cast<tZyUInt8>(fblockKey >> 8), static_cast<tZyUInt8>(fblockKey));
        }
    }
    else
    {
        CZyTraceScope(sRegistry).sendMessage("processDeviceRegistry:mpNsInstance is NULL!!!!");
    }
    mDispatcher.setDeviceRegistry(registry);
    mPacketizer.setRegistry(registry);
}

void CGQNXNal::processDeviceCtrlRegistry(TZyVector<SDeviceControllerEntry> const& registry)
{
    mDispatcher.setDeviceCtrlRegistry(registry);
}

void CGQNXNal::checkNetworkMountPoint()
{
    // An empty path switches the check off. Otherwise the present state is compared with the
    // remembered one, so that only a change is traced and not every call.
    if (mConfig.mountPoint.empty())
        return;
    struct stat st;
    bool const present = plat_stat(mConfig.mountPoint.c_str(), &st) == 0;
    if (!present && mMountPresent)
    {
        CZyTraceScope(sMount).sendFormattedMessage("CGQNXNal::checkNetworkMountPoint - '%s' removed.",
                                                   mConfig.mountPoint.c_str());
        mMountPresent = 0;
    }
    else if (present && !mMountPresent)
    {
        CZyTraceScope(sMount).sendFormattedMessage("CGQNXNal::checkNetworkMountPoint - '%s' added.",
                                                   mConfig.mountPoint.c_str());
        mMountPresent = 1;
    }
}

// ---- shared state

tZyUInt8 CGQNXNal::getNodePosition() const
{
    // mShared is not recursive, so these getters must not be called by code that already holds it.
    std::lock_guard<std::mutex> lock(mShared);
    return mNodePosition;
}
tZyUInt8 CGQNXNal::getCurrentBoundary() const
{
    std::lock_guard<std::mutex> lock(mShared);
    return mCurrentBoundary;
}
tZyUInt8 CGQNXNal::getRequestedBoundary() const
{
    std::lock_guard<std::mutex> lock(mShared);
    return mRequestedBoundary;
}
std::vector<tZyUInt16> CGQNXNal::getLocalFBlocks() const
{
    std::lock_guard<std::mutex> lock(mShared);
    // Copied while the lock is held, so the caller can walk through the list without it, though it
    // may be out of date by then.
    return mLocalFBlocks;
}
