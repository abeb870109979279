/*
 * Carries events addressed to threads of other processes over to those processes. They arrive in
 * two ways: this scheduler thread consumes component and proxy events in processEvent(), and other
 * framework threads may deliver on the spot through deliverDirect(). Both ways end in sendEvent(),
 * which asks the target's receiver for a transfer and, once granted, serializes the event into the
 * transfer area. That area and the connection table are shared by all sends, which is why
 * processEvent() works under the dispatcher's delivery lock. Connections are opened by the first
 * event for a process, and only on the processEvent() path.
 */
#include <runtime/ZySenderThread.hpp>

#include <runtime/ZyIPCOStream.hpp>
#include <runtime/ZyKernelTrace.hpp>
#include <runtime/ZyProcessContextBlock.hpp>
#include <runtime/ZyReceiverThread.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZyChannelAccess.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <plat/neutrino.h>

#include <cerrno>
#include <cstring>

CZyTraceScopeDef
    gsTraceServerScopeDef_sys_orvex_comm_ipc_CZySenderThread_sendEvent("sys_orvex_comm_ipc_CZySenderThread",
                                                                       "sendEvent");

namespace
{
CZyTraceScope const sSend(gsTraceServerScopeDef_sys_orvex_comm_ipc_CZySenderThread_sendEvent);

std::uint32_t const NOWHERE = 0xFFFFFFFEu; // a thread no process runs
} // namespace

CZySenderThread::CZySenderThread(TZyThreadArg<CZyIntraThreadComm> const& block, CZyProcessContextBlock& contextBlock,
                                 ZySystemConfig::SZyThreadConfig const& threads, int processIndex,
                                 ZySystemConfig::SZySerializationConfig const& serialization)
    : CZyEventSchedulerThread(block.get()), mContextBlock(contextBlock),
      mConnections(contextBlock.getProcessCount(), ConnectionInfo{-1, -1, 0}),
      mpTransferArea(contextBlock.getTransferArea()), mTransferAreaSize(contextBlock.getTransferAreaSize()),
      mThreads(threads), mProcessIndex(processIndex), mSerialization(serialization)
{
    // Before any other thread can find this dispatcher.
    mBlock.getDispatcher().setDirectDelivery(this);
    // Registers this dispatcher for the thread ids that live elsewhere: with own index 1 and
    // threads in processes 0, 1 and 2, ids 0 and 2 are registered. Ids marked NOWHERE are
    // included, as the cast makes them -2; targetProcess() turns their events down later.
    if (mProcessIndex != -2 && mThreads.threads != nullptr)
        for (std::uint32_t id = 0; id < mThreads.count; ++id)
            if (static_cast<int>(mThreads.threads[id].processIndex) != mProcessIndex)
                registerDispatcher(static_cast<unsigned short>(id));
    CZyEvent::addListener(CZyComponentEvent::sClassID, static_cast<IZyComponentConsumer&>(*this));
    CZyEvent::addListener(CZyProxyEvent::sClassID, static_cast<IZyProxyConsumer&>(*this));
    ZyKernelTrace::traceThreadStart(ZyKernelTrace::PROCESS_SENDER_THREAD);
}

CZySenderThread::~CZySenderThread()
{
    // Withdrawn first, so that no further thread is handed this object while its listeners and
    // connections go away.
    mBlock.getDispatcher().setDirectDelivery(nullptr);
    CZyEvent::removeListener(CZyProxyEvent::sClassID, static_cast<IZyProxyConsumer const&>(*this));
    CZyEvent::removeListener(CZyComponentEvent::sClassID, static_cast<IZyComponentConsumer const&>(*this));
    for (ConnectionInfo& c : mConnections)
    {
        // Only state 1 has both connections open; connect() closes and resets what a failed
        // attempt had opened.
        if (c.state != 1)
            continue;
        plat_connect_detach(c.allocationConnection);
        plat_connect_detach(c.syncConnection);
        c.allocationConnection = c.syncConnection = -1;
    }
}

void CZySenderThread::processEvent(CZyComponentEvent const& event)
{
    TZyAutoLock<CZyCriticalSection> const guard(mBlock.getDispatcher().getDeliveryLock());
    sendEvent(event, mpWatchdog);
}

void CZySenderThread::processEvent(CZyProxyEvent const& event)
{
    TZyAutoLock<CZyCriticalSection> const guard(mBlock.getDispatcher().getDeliveryLock());
    sendEvent(event, mpWatchdog);
}

// True means the event was taken and deleted, even when the transfer failed and was merely logged.
// False leaves the event untouched with the caller.
bool CZySenderThread::deliverDirect(CZyEvent& event)
{
    // A receiver thread waits for nobody but the sender in hand; were it to
    // send here, two receivers could wait for each other. Threads outside
    // the framework and first connections (which may start a process) are
    // left to this thread as well.
    CZyThread* const thread = CZyThread::getCurrentThread();
    if (thread == nullptr || CZyReceiverThread::inReceiverThread())
        return false;
    CZyIPCEvent const* ipc = runtime_cast<CZyComponentEvent>(&event);
    if (ipc == nullptr)
        ipc = runtime_cast<CZyProxyEvent>(&event);
    if (ipc == nullptr)
        return false;
    int const processIndex = targetProcess(*ipc);
    if (processIndex < 0 || mConnections[static_cast<std::size_t>(processIndex)].state != 1)
        return false;
    // A thread that waits already keeps waiting as far as its watchdog knows.
    CZyWDog& watchdog = thread->getWatchdog();
    // With nullptr sendEvent() leaves the watchdog alone; otherwise its resume() would end a
    // suspension that an outer wait still needs.
    sendEvent(*ipc, watchdog.isSuspended() ? nullptr : &watchdog);
    delete &event;
    return true;
}

// Gives -1 for whatever needs no transfer: an invalid or unknown target, a thread no process runs,
// or one of this process. With own index 1, a target in process 2 gives 2 and a target in process
// 1 gives -1.
int CZySenderThread::targetProcess(CZyIPCEvent const& event) const
{
    unsigned short const target = event.getTargetContextID();
    if (target == CZyThread::INVALID_CONTEXT_ID || mThreads.threads == nullptr || target >= mThreads.count)
        return -1;
    std::uint32_t const where = mThreads.threads[target].processIndex;
    if (where == NOWHERE || where >= mConnections.size() || static_cast<int>(where) == mProcessIndex)
        return -1;
    return static_cast<int>(where);
}

// Binary search, so the entries must be sorted by class name in strcmp() order. With 5 entries it
// probes index 2, then 4 if the name sorts higher, then 3 if it sorts below that one.
ZySystemConfig::SZySerializationEntry const* CZySenderThread::findSerializer(char const* className) const
{
    char const* const name = className != nullptr ? className : "anonymous";
    std::uint32_t low = 0u;
    std::uint32_t high = mSerialization.entries != nullptr ? mSerialization.count : 0u;
    while (low < high)
    {
        std::uint32_t const mid = low + (high - low) / 2u;
        int const order = std::strcmp(mSerialization.entries[mid].className, name);
        if (order == 0)
            return &mSerialization.entries[mid];
        if (order < 0)
            low = mid + 1u;
        else
            high = mid;
    }
    return nullptr;
}

bool CZySenderThread::connect(int processIndex)
{
    ConnectionInfo& c = mConnections[static_cast<std::size_t>(processIndex)];
    // Marked as failed up front, so each early return leaves -1 behind. sendEvent() connects only
    // from state 0, hence a failed attempt is not repeated.
    c.state = -1;
    // The root always runs; a child is started on its first event.
    bool const running = mContextBlock.getProcessInfo(processIndex) != nullptr &&
                         (processIndex == mContextBlock.getRootIndex() || mContextBlock.createProcess(processIndex));
    // The child's record is complete once it runs.
    SZyProcessInfo const* const record = running ? mContextBlock.getProcessInfo(processIndex) : nullptr;
    if (record == nullptr)
    {
        sSend.sendFormattedError("CZySenderThread: process %d cannot be started", processIndex);
        return false;
    }
    if (!ZyChannelAccess::attach(c.allocationConnection, record->allocationChannel, record->pid, 0u))
    {
        sSend.sendFormattedError("ZyChannelAccess::attach(handle=%d,srv=%d,pid=%d) to allocChannel failed: %d",
                                 c.allocationConnection, record->allocationChannel, record->pid, errno);
        c.allocationConnection = -1;
        return false;
    }
    if (!ZyChannelAccess::attach(c.syncConnection, record->syncChannel, record->pid, 0u))
    {
        sSend.sendFormattedError("ZyChannelAccess::attach(handle=%d,srv=%d,pid=%d) to syncChannel failed: %d",
                                 c.syncConnection, record->syncChannel, record->pid, errno);
        // Both connections or none: sendEvent() and the destructor take state 1 to mean that the
        // two are open.
        plat_connect_detach(c.allocationConnection);
        c.allocationConnection = c.syncConnection = -1;
        return false;
    }
    c.state = 1;
    return true;
}

void CZySenderThread::sendEvent(CZyIPCEvent const& event, CZyWDog* watchdog)
{
    int const processIndex = targetProcess(event);
    if (processIndex < 0)
        return;
    ConnectionInfo& c = mConnections[static_cast<std::size_t>(processIndex)];
    if (c.state == 0)
        connect(processIndex);
    ZySystemConfig::SZySerializationEntry const* const entry = findSerializer(event.getClassName());
    if (entry == nullptr)
    {
        ZY_ASSERT_MSG(false, "Could not find Serialization info for event class");
        sSend.sendFormattedError("Could not find Serialization info for %s", event.getClassName());
        return;
    }
    if (entry->serializer == nullptr)
    {
        ZY_ASSERT_MSG(false, "Serialization info without a serializer");
        return;
    }
    // The connection failed now or earlier; the event is dropped, and connect() has logged the
    // cause.
    if (c.state < 1)
        return;
    // The order run() of the receiver expects: command, index of the sending process, event id.
    // The receiver compares the index with the pid of the message.
    std::uint32_t const request[3] = {CMD_TRANSFER, static_cast<std::uint32_t>(mProcessIndex), entry->id};
    // The send blocks until the other process answers, and that wait must not count against this
    // thread. Serializing afterwards is watched again.
    if (watchdog != nullptr)
        watchdog->suspend();
    int const reply = ZyChannelAccess::send(c.allocationConnection, request, sizeof request, nullptr, 0);
    if (watchdog != nullptr)
        watchdog->resume();
    if (reply == 0)
    {
        CZyIPCOStream stream(mpTransferArea, mTransferAreaSize, c.syncConnection);
        entry->serializer(event, stream);
        stream.flush();
        if (stream.hasError())
            sSend.sendFormattedError("Error while trying to send a %s to process %d", event.getClassName(),
                                     processIndex);
    }
    else if (reply == static_cast<int>(DENIED))
        sSend.sendError("CZySenderThread: transfer denied");
    else
        sSend.sendError("CZySenderThread: unknown response to transfer request");
}
