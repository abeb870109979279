#include <persistency/IntfGate.hpp>
#include <persistency/IoGate.hpp>
#include <persistency/IoHandler.hpp>
#include <persistency/PersClient.hpp>
#include <persistency/PersConfiguration.hpp>
#include <persistency/PersServiceImpl.hpp>
#include <persistency/PersTrace.hpp>
#include <persistency/RequestProcesses.hpp>

namespace
{
char const* yesNo(bool value)
{
    return value ? "True" : "False";
}
} // namespace

CProcessFlush::CProcessFlush(std::uint32_t operationId_, std::uint32_t flushId_, std::int32_t scope_, int requestId)
    : CRequestProcess(kKind, 0x40000u, 0xFFFFu, 3000u, requestId, "Flush"), operationId(operationId_),
      flushId(flushId_), scope(scope_), mClient(nullptr)
{
    int session = 0;
    int index = -1;
    mClient = clientOf(operationId_, session, index);
    mMask = requestSlots(scope_);
    CZyString name;
    if (mClient != nullptr)
    {
        name.format("ClientFlush: %s/%s, scope %s, SID 0x%08x, operationID 0x%08x",
                    mClient->applicationName().getBuffer(), mClient->interfaceName().getBuffer(),
                    PersScope::name(static_cast<unsigned int>(scope_)), static_cast<unsigned int>(session),
                    operationId_);
    }
    else
    {
        PersTrace::errorLog("PersSrvDBG: ClientFlush: Checksum invalid for OperationID 0x%08x, SID 0x%08x",
                            operationId_, static_cast<unsigned int>(session));
        name.format("ClientFlush: not possible for operationId 0x%08x (idx%d), SID 0x%08x", operationId_, index,
                    static_cast<unsigned int>(session));
    }
    setName(name);
}

void CProcessFlush::doStart()
{
    if (mClient == nullptr)
    {
        PersTrace::warningLog("PersSrvDBG: Flush: Client is NULL !!!");
        checkExpected(nullptr, false);
        return;
    }
    char const* const app = mClient->applicationName().getBuffer();
    char const* const itf = mClient->interfaceName().getBuffer();
    CIntfGate const* const gate = CPersServiceImpl::getIntfGate();
    int const state = gate != nullptr ? gate->getState() : 0;
    if (state != 3)
    {
        PersTrace::warningLog("PersSrvDBG: Flush: OnOff state is not FullyOperable! (%d). Client %s/%s", state, app,
                              itf);
        checkExpected(mClient, false);
        return;
    }
    // Stores are written as they arrive; only a failed write is left to do.
    if (mClient->unwrittenMask.isEmpty())
    {
        PersTrace::warningLog("PersSrvDBG: Flush: Nothing to store, response TRUE. Client %s/%s", app, itf);
        checkExpected(mClient, true);
        return;
    }
    CIoSlotMask slots = mClient->loadedMask();
    slots.andWith(mMask);
    slots.orWith(mClient->unwrittenMask);
    PersTrace::message("PersSrvDBG: Flush: trying to store... Client %s/%s", app, itf);
    TZyVector<ZyTrackedRef> handlers;
    mClient->collect(handlers, slots, CPersServiceImpl::getGuardianHolder());
    IoGate* const io = CPersServiceImpl::getIoGate();
    if (io == nullptr)
    {
        checkExpected(mClient, false);
        return;
    }
    io->doIoWrite(mClient, handlers, ProcessCallBack(this, &CProcessFlush::onIoWrite), true, true);
}

void CProcessFlush::onIoWrite(CPersClient* client, bool success)
{
    PersTrace::message("PersSrvDBG: Flush::onIoWrite: success %s, Client OK %s", yesNo(success),
                       yesNo(client == mClient));
    checkExpected(mClient, success && client == mClient);
}

void CProcessFlush::checkExpected(CPersClient* client, bool success)
{
    CIntfGate* const gate = CPersServiceImpl::getIntfGate();
    if (client != nullptr)
    {
        CPersConfiguration const* const config = CPersServiceImpl::getConfiguration();
        if (config != nullptr && config->getFileSystemCommit())
        {
            CZyString const& path = config->getFileSystemPath();
            if (!path.isEmpty())
            {
                PersTrace::message("PersSrvDBG: Flush::checkExpected: sync filesystem: %s", path.getBuffer());
                commitFS(CZyPath(path));
            }
            else
            {
                PersTrace::warningLog("PersSrvDBG: Flush::checkExpected: sync enabled but filesystem path is empty!");
            }
        }
        int const result = success ? 0 : -1;
        PersTrace::message("PersSrvDBG: Flush::checkExpected: mOrvexSessionId %d, storeResult %d, mStoreID %d, "
                           "success %s",
                           mRequestId, result, static_cast<int>(flushId), success ? "true" : "false");
        if (gate != nullptr)
            gate->respond2FlushClient(mRequestId, result, static_cast<int>(flushId), client);
    }
    else
    {
        PersTrace::warningLog("PersSrvDBG: Flush::checkExpected: Client is NULL !!!");
        // The request is held open by the stub: it gets its failure too.
        if (gate != nullptr)
            gate->respond2FlushClient(mRequestId, -1, static_cast<int>(flushId), nullptr);
    }
    done(success);
}

void CProcessFlush::onTimeOut()
{
    CIntfGate* const gate = CPersServiceImpl::getIntfGate();
    if (gate != nullptr)
        gate->respond2FlushClient(mRequestId, -1, static_cast<int>(flushId), mClient);
    IoGate* const io = CPersServiceImpl::getIoGate();
    if (io != nullptr)
        io->cancelWrites(this);
    CProcess::onTimeOut();
}
