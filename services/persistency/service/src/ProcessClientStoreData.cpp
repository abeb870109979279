#include <persistency/IntfGate.hpp>
#include <persistency/OperationId.hpp>
#include <persistency/PersClient.hpp>
#include <persistency/PersConfiguration.hpp>
#include <persistency/PersServiceImpl.hpp>
#include <persistency/PersTrace.hpp>
#include <persistency/RequestProcesses.hpp>

CProcessClientStoreData::CProcessClientStoreData(std::uint32_t operationId_, std::int32_t scope_,
                                                 DSYSPersistency::tPacks const& packs_)
    : CRequestProcess(kKind, 0x40u, 0u, 0u, -1, "ClientStoreData"), operationId(operationId_), scope(scope_),
      packs(packs_), mClient(nullptr), mCounter(operationIdCounter(operationId_)), mSessionId(0)
{
    int index = -1;
    mClient = clientOf(operationId_, mSessionId, index);
    mMask = requestSlots(scope_);
    CZyString name;
    if (mClient != nullptr)
    {
        name.format("ClientStoreData %s/%s, SID 0x%08x, operationID 0x%08x", mClient->applicationName().getBuffer(),
                    mClient->interfaceName().getBuffer(), static_cast<unsigned int>(mSessionId), operationId_);
    }
    else
    {
        PersTrace::errorLog("PersSrvDBG: ClientStoreData: Checksum invalid for operationID 0x%08x", operationId_);
        name.format("Store Data not possible for operationId %d (idx%d)", static_cast<int>(operationId_), index);
    }
    setName(name);
}

bool CProcessClientStoreData::knowsLogin(std::uint32_t operationId)
{
    int session = 0;
    int index = -1;
    return clientOf(operationId, session, index) != nullptr;
}

void CProcessClientStoreData::doStart()
{
    if (mClient == nullptr)
    {
        finish(nullptr, false);
        return;
    }
    CIoSlotMask target;
    if (mClient->releaseCache)
    {
        // The stored packs start an empty space: create the handlers unread.
        target = CPersServiceImpl::activeSlotMask();
        target.andNot(mClient->loadedMask());
        TZyVector<ZyTrackedRef> created;
        mClient->collect(created, target, CPersServiceImpl::getGuardianHolder());
    }
    else
    {
        target = mMask;
        target.andWith(mClient->loadedMask());
    }
    CIntfGate* const gate = CPersServiceImpl::getIntfGate();
    // The other instances of the same client see what this one stored.
    if (!packs.empty() && mClient->sessions().size() >= 2u && gate != nullptr)
        gate->sendData2Client(packs, mClient, target, static_cast<int>(CPersServiceImpl::getSignalCounter()),
                              mSessionId, true);
    CPersConfiguration const* const config = CPersServiceImpl::getConfiguration();
    std::uint32_t const maxSize = config != nullptr ? config->getMaxPackSize() : 0u;
    if (maxSize != 0u)
    {
        bool const remove = config->getIgnoreLargePacks();
        for (std::size_t i = packs.size(); i-- > 0u;)
        {
            std::size_t const size = packs[i].data.getSize();
            if (size <= maxSize)
                continue;
            PersTrace::errorLog("PersSrvDBG: pack size too big: %d bytes (max: %d, remove: %s) (%s/%s)",
                                static_cast<int>(size), static_cast<int>(maxSize), remove ? "True" : "False",
                                mClient->applicationName().getBuffer(), mClient->interfaceName().getBuffer());
            if (remove)
                packs.erase(packs.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    CIntfGate::applyPacks(packs, *mClient, target, 2u);
    if (gate != nullptr && gate->getState() == 3)
    {
        writeSlots(*mClient, target, ProcessCallBack(this, &CProcessClientStoreData::onIoWrite));
        return;
    }
    PersTrace::warningLog("PersSrvDBG: ProcessClientStoreData: State != eFullOp (%s/%s)",
                          mClient->applicationName().getBuffer(), mClient->interfaceName().getBuffer());
    finish(mClient, true);
}

void CProcessClientStoreData::onIoWrite(CPersClient* client, bool success)
{
    finish(mClient, success && client == mClient);
}

void CProcessClientStoreData::finish(CPersClient* client, bool success)
{
    CIntfGate* const gate = CPersServiceImpl::getIntfGate();
    if (gate != nullptr)
        gate->store2ClientResponse(client, mCounter, mSessionId, success);
    done(success);
}
