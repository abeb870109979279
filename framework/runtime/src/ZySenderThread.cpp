#include <runtime/ZySenderThread.hpp>

#include <runtime/ZyIPCOStream.hpp>
#include <runtime/ZyKernelTrace.hpp>
#include <runtime/ZyProcessContextBlock.hpp>

#include <corekit/ZyAssert.hpp>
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
    CZyEvent::removeListener(CZyProxyEvent::sClassID, static_cast<IZyProxyConsumer const&>(*this));
    CZyEvent::removeListener(CZyComponentEvent::sClassID, static_cast<IZyComponentConsumer const&>(*this));
    for (ConnectionInfo& c : mConnections)
    {
        if (c.state != 1)
            continue;
        plat_connect_detach(c.allocationConnection);
        plat_connect_detach(c.syncConnection);
        c.allocationConnection = c.syncConnection = -1;
    }
}

void CZySenderThread::processEvent(CZyComponentEvent const& event)
{
    sendEvent(event);
}

void CZySenderThread::processEvent(CZyProxyEvent const& event)
{
    sendEvent(event);
}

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
        plat_connect_detach(c.allocationConnection);
        c.allocationConnection = c.syncConnection = -1;
        return false;
    }
    c.state = 1;
    return true;
}

void CZySenderThread::sendEvent(CZyIPCEvent const& event)
{
    unsigned short const target = event.getTargetContextID();
    if (target == CZyThread::INVALID_CONTEXT_ID || mThreads.threads == nullptr || target >= mThreads.count)
        return;
    std::uint32_t const where = mThreads.threads[target].processIndex;
    if (where == NOWHERE || where >= mConnections.size() || static_cast<int>(where) == mProcessIndex)
        return;
    int const processIndex = static_cast<int>(where);
    ConnectionInfo& c = mConnections[where];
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
    if (c.state < 1)
        return;
    std::uint32_t const request[3] = {CMD_TRANSFER, static_cast<std::uint32_t>(mProcessIndex), entry->id};
    suspendWatchdog();
    int const reply = ZyChannelAccess::send(c.allocationConnection, request, sizeof request, nullptr, 0);
    resumeWatchdog();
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
