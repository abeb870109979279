#include <persistency/IntfGate.hpp>
#include <persistency/IoGate.hpp>
#include <persistency/IoHandlerNorGuardian.hpp>
#include <persistency/PersClient.hpp>
#include <persistency/PersServiceImpl.hpp>
#include <persistency/PersTrace.hpp>
#include <persistency/ProcessAdminSignal.hpp>

namespace
{
CIntfGate* signalGate()
{
    return CPersServiceImpl::getIntfGate();
}

CZyString signalProcessName(char const* kind, std::int32_t scope, std::int32_t signal, int requestId, int count)
{
    CZyString name;
    name.format("%s %s/%s, SID 0x%08x, Clients %d", kind, PersScope::name(static_cast<unsigned int>(scope)),
                CIntfGate::signalName(signal), static_cast<unsigned int>(requestId), count);
    return name;
}

// Whether every file the client can have gets a name inside its area.
bool nameAccepted(SPersClientKey const& key)
{
    for (int slot = 0; slot < CIoSlotMask::slotCount(); ++slot)
        if (CIoHandlerNorGuardian::fileName(key, slot).isEmpty())
            return false;
    return true;
}

} // namespace

std::vector<CPersClient*> persRequestClients(DSYSPersistency::tLogins const& logins, char const* what, bool& accepted)
{
    accepted = true;
    std::vector<CPersClient*> out;
    CPersClientList* const list = CPersServiceImpl::getClientList();
    if (list == nullptr)
        return out;
    if (logins.empty())
    {
        for (int i = 0; i < list->count(); ++i)
            out.push_back(list->at(i));
        return out;
    }
    for (std::size_t i = 0; i < logins.size(); ++i)
    {
        SPersClientKey key;
        key.application = logins[i].applicationName;
        key.interfaceName = logins[i].interfaceName;
        // A name from a request never reaches a file before the storage
        // layer accepted it.
        if (!nameAccepted(key))
        {
            PersTrace::errorLog("PersSrvDBG: %s: client name refused (%s/%s)", what, key.application.getBuffer(),
                                key.interfaceName.getBuffer());
            accepted = false;
            continue;
        }
        out.push_back(list->findOrCreate(key));
    }
    return out;
}

CProcessAdminSignalStore::CProcessAdminSignalStore(std::int32_t scope_, std::int32_t signal_,
                                                   DSYSPersistency::tLogins const& clients_, int requestId, int origin_)
    : CRequestProcess(kKind, 0x40u, 0x4FFBFu, configuredTimeout(), requestId, "AdminSignalStore"), scope(scope_),
      signal(signal_), clients(clients_), origin(origin_), mResult(true)
{
    mClients = persRequestClients(clients_, "AdminSignalStore", mResult);
    setName(signalProcessName("AdminSignalStore", scope_, signal_, requestId, static_cast<int>(clients_.size())));
}

void CProcessAdminSignalStore::answerFailure()
{
    if (signalGate() != nullptr)
        signalGate()->respond2Signal(mRequestId, false, origin);
}

void CProcessAdminSignalStore::doStart()
{
    CIntfGate* const gate = signalGate();
    int const counter = static_cast<int>(CPersServiceImpl::stepSignalCounter());
    CIoSlotMask const mask = requestSlots(scope);
    bool signalled = false;
    for (CPersClient* client : mClients)
    {
        // eStoreInvalidate reaches the clients as eStore.
        if (client->hasSessions() && gate != nullptr &&
            gate->sendStore2Client(client, mask, 1, ProcessCallBack(this, &CProcessAdminSignalStore::onAnswer),
                                   counter))
            signalled = true;
    }
    if (!signalled)
        finish();
}

void CProcessAdminSignalStore::onAnswer(CPersClient* client, bool success)
{
    if (client != nullptr && !success)
        mResult = false;
    CIntfGate const* const gate = signalGate();
    if (gate != nullptr && gate->pendingSignalAnswers(this) != 0)
        return;
    finish();
}

void CProcessAdminSignalStore::finish()
{
    if (signalGate() != nullptr)
        signalGate()->respond2Signal(mRequestId, mResult, origin);
    done(mResult);
}

void CProcessAdminSignalStore::onTimeOut()
{
    if (CIntfGate* const gate = signalGate())
    {
        gate->traceUnansweredSignal(this);
        gate->dropSignalAnswers(this);
        gate->respond2Signal(mRequestId, false, origin);
    }
    CRequestProcess::onTimeOut();
}

CProcessAdminSignalDefault::CProcessAdminSignalDefault(std::int32_t scope_, std::int32_t signal_,
                                                       DSYSPersistency::tLogins const& clients_, int requestId)
    : CRequestProcess(kKind, 0x40u, 0x4FFBFu, configuredTimeout(), requestId, "AdminSignalDefault"), scope(scope_),
      signal(signal_), clients(clients_), mResult(true), mAnswered(false)
{
    mClients = persRequestClients(clients_, "AdminSignalDefault", mResult);
    setName(signalProcessName("AdminSignalDefault", scope_, signal_, requestId, static_cast<int>(clients_.size())));
}

void CProcessAdminSignalDefault::answerFailure()
{
    if (signalGate() != nullptr)
        signalGate()->respond2Signal(mRequestId, false, 0);
}

void CProcessAdminSignalDefault::doStart()
{
    int const state = currentState();
    mMask = CIoSlotMask();
    bool accepted = false;
    if (state == 1)
    {
        mMask = requestSlots(scope);
        CIoSlotMask normal = mMask;
        normal.andWith(CIoSlotMask::normalArea());
        CIoSlotMask early = mMask;
        early.andWith(CIoSlotMask::earlyArea());
        // Only the early area can be read before ReadOnly.
        accepted = normal.isEmpty() && !early.isEmpty();
    }
    else if (state == 2 || state == 3)
    {
        mMask = requestSlots(scope);
        accepted = true;
    }
    if (!accepted)
    {
        onIoWrite(nullptr, false);
        return;
    }
    CIntfGate* const gate = signalGate();
    bool waiting = false;
    for (CPersClient* client : mClients)
    {
        if (client->hasSessions())
        {
            int const counter = static_cast<int>(CPersServiceImpl::stepSignalCounter());
            if (gate != nullptr &&
                gate->sendStore2Client(client, mMask, signal,
                                       ProcessCallBack(this, &CProcessAdminSignalDefault::onIoRead), counter))
                waiting = true;
        }
        else
        {
            mOffline.push_back(client);
            loadMissingSlots(*client, mMask, ProcessCallBack(this, &CProcessAdminSignalDefault::onIoRead));
            waiting = true;
        }
    }
    if (!waiting)
        onIoRead(nullptr, true);
}

void CProcessAdminSignalDefault::onIoRead(CPersClient*, bool success)
{
    PersTrace::message("PersSrvDBG: CProcessAdminSignalDefault::%s, success %s", "onIoRead",
                       success ? "True" : "False");
    if (!success)
        mResult = false;
    CIntfGate const* const gate = signalGate();
    if ((gate != nullptr && gate->pendingSignalAnswers(this) != 0) || pendingReads() != 0)
        return;
    if (!mResult)
    {
        onIoWrite(nullptr, false);
        return;
    }
    bool const fullOp = currentState() == 3;
    bool written = false;
    std::uint32_t const level = static_cast<std::uint32_t>(signal - 2);
    for (CPersClient* client : mOffline)
    {
        CIntfGate::setDefaultLevel(*client, mMask, level, 2u);
        if (fullOp)
        {
            CIoSlotMask loaded = client->loadedMask();
            loaded.andWith(mMask);
            if (!loaded.isEmpty())
            {
                writeSlots(*client, loaded, ProcessCallBack(this, &CProcessAdminSignalDefault::onIoWrite));
                written = true;
            }
        }
    }
    if (!written)
        onIoWrite(nullptr, true);
}

void CProcessAdminSignalDefault::onIoWrite(CPersClient*, bool success)
{
    PersTrace::message("PersSrvDBG: CProcessAdminSignalDefault::%s, success %s", "onIoWrite",
                       success ? "True" : "False");
    if (!success)
        mResult = false;
    if (pendingWrites() != 0 || mAnswered)
        return;
    if (mResult && currentState() == 3)
    {
        for (CPersClient* client : mOffline)
            client->releaseSlots(mMask);
    }
    else if (!mResult)
        cancelAll();
    mAnswered = true;
    if (signalGate() != nullptr)
        signalGate()->respond2Signal(mRequestId, mResult, 0);
    done(mResult);
}

void CProcessAdminSignalDefault::cancelAll()
{
    cancelIo(true, true);
    if (CIntfGate* const gate = signalGate())
        gate->dropSignalAnswers(this);
}

void CProcessAdminSignalDefault::onTimeOut()
{
    if (CIntfGate* const gate = signalGate())
        gate->traceUnansweredSignal(this);
    // Nothing of the process may complete after it ended.
    cancelAll();
    mAnswered = true;
    if (signalGate() != nullptr)
        signalGate()->respond2Signal(mRequestId, false, 0);
    CRequestProcess::onTimeOut();
}
