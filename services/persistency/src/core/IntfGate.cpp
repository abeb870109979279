#include <persistency/IntfGate.hpp>
#include <persistency/IoHandler.hpp>
#include <persistency/PersClient.hpp>
#include <persistency/PersStubWrapper.hpp>
#include <persistency/PersTrace.hpp>

#include <interfaces/DSYSOnOffStub.hpp>
#include <interfaces/DSYSPersistencyAdminStub.hpp>
#include <interfaces/DSYSPersistencyFscStub.hpp>

#include <corekit/ZyMemory.hpp>
#include <persistency/OperationId.hpp>

#include <algorithm>
#include <string>

namespace
{
char const* appName(CPersClient const* client)
{
    return client != nullptr ? client->applicationName().getBuffer() : "";
}

char const* ifName(CPersClient const* client)
{
    return client != nullptr ? client->interfaceName().getBuffer() : "";
}

template <class T> void deleteStub(T*& stub)
{
    delete stub;
    stub = nullptr;
}
} // namespace

char const* CIntfGate::adminStateName(int state)
{
    static char const* const names[] = {"Unknown", "EarlyReadOnly", "ReadOnly", "FullOp", "StandBy"};
    return state >= 0 && state <= 4 ? names[state] : "Undefined (State out of range)";
}

char const* CIntfGate::signalName(int signal)
{
    static char const* const names[] = {"Undefined",
                                        "eStore",
                                        "eStoreInvalidate",
                                        "eDefaultLevel_1 = 3",
                                        "eDefaultLevel_2 = 4",
                                        "eDefaultLevel_3 = 5",
                                        "eDefaultLevel_4 = 6",
                                        "eFallbackLevel_1 = 7",
                                        "eFallbackLevel_2 = 8",
                                        "eFallbackLevel_3 = 9",
                                        "eFallbackLevel_4 = 10"};
    return signal >= 0 && signal <= 10 ? names[signal] : "Undefined (signal out of range)";
}

CZyString const& CIntfGate::onOffStateName(int index)
{
    static CZyString const names[ONOFF_COUNT] = {"FullyOperable", "Standby",         "Unloaded",     "ReadOnly",
                                                 "EarlyReadOnly", "SavePersistency", "StartupFailed"};
    static CZyString const none;
    return index >= 0 && index < ONOFF_COUNT ? names[index] : none;
}

CIntfGate::CIntfGate()
    : mOnOff(nullptr), mClient(nullptr), mAdmin(nullptr), mFsc(nullptr), mState(0), mProfile(0),
      mOnOffIndex(ONOFF_UNLOADED)
{
}

CIntfGate::~CIntfGate()
{
    deleteStub(mOnOff);
    deleteStub(mClient);
    deleteStub(mAdmin);
    deleteStub(mFsc);
    mSignalAnswers.clear();
}

void CIntfGate::setStubs(CPersStubWrapper* client, CDSYSPersistencyAdminStub* admin, CDSYSPersistencyFscStub* fsc,
                         CDSYSOnOffStub* onOff)
{
    mClient = client;
    mAdmin = admin;
    mFsc = fsc;
    mOnOff = onOff;
}

void CIntfGate::setState(int state)
{
    PersTrace::message("PersSrvDBG:  setState %s", adminStateName(state));
    mState = state;
    if (mAdmin != nullptr)
    {
        mAdmin->setAdminState(static_cast<tZyUInt32>(state));
    }
    switch (state)
    {
    case 1:
        setOnOffState(ONOFF_EARLY_READ_ONLY);
        break;
    case 2:
        setOnOffState(ONOFF_READ_ONLY);
        break;
    case 3:
        setOnOffState(ONOFF_FULLY_OPERABLE);
        break;
    case 4:
        if (mOnOffIndex != ONOFF_SAVE_PERSISTENCY)
        {
            setOnOffState(ONOFF_STANDBY);
        }
        break;
    default:
        break;
    }
}

void CIntfGate::setProfile(std::uint8_t profile)
{
    PersTrace::infoLog("PersSrvDBG:  setProfile %i (current %i)", profile, mProfile);
    mProfile = profile;
    if (mAdmin != nullptr)
    {
        mAdmin->setProfile(profile);
    }
}

void CIntfGate::setNumOfProfile(std::uint8_t count)
{
    PersTrace::message("PersSrvDBG:  setNumOfProfile %i", count);
    if (mAdmin != nullptr)
    {
        mAdmin->setNumOfProfile(count);
    }
}

void CIntfGate::setOnOffState(int index)
{
    if (index < 0 || index >= ONOFF_COUNT)
    {
        return;
    }
    mOnOffIndex = index;
    if (mOnOff != nullptr)
    {
        mOnOff->setCurrentOperatingState(onOffStateName(index));
    }
}

void CIntfGate::respond2SetState(int requestId, bool success, int origin)
{
    PersTrace::infoLog("PersSrvDBG:  respond2SetState %s SID 0x%08x", success ? "true" : "false",
                       static_cast<unsigned int>(requestId));
    if (origin == 2 || mAdmin == nullptr)
    {
        return;
    }
    mAdmin->prepareResponse(requestId);
    mAdmin->responseSetState(success);
}

void CIntfGate::respond2SetProfile(int requestId, bool success)
{
    PersTrace::infoLog("PersSrvDBG:  respond2SetProfile %s, SID 0x%08x", success ? "true" : "false",
                       static_cast<unsigned int>(requestId));
    if (mAdmin != nullptr)
    {
        mAdmin->prepareResponse(requestId);
        mAdmin->responseSetProfile(success);
    }
}

void CIntfGate::respond2DeleteProfile(int requestId, bool success)
{
    PersTrace::infoLog("PersSrvDBG:  respond2DeleteProfile SID 0x%08x, success %s",
                       static_cast<unsigned int>(requestId), success ? "True" : "False");
    if (mAdmin != nullptr)
    {
        mAdmin->prepareResponse(requestId);
        mAdmin->responseDeleteProfiles(success);
    }
}

void CIntfGate::respond2Signal(int requestId, bool success, int origin)
{
    PersTrace::infoLog("PersSrvDBG:  respond2Signal %s, SID 0x%08x", success ? "true" : "false",
                       static_cast<unsigned int>(requestId));
    if (origin != 2)
    {
        if (mAdmin != nullptr)
        {
            mAdmin->prepareResponse(requestId);
            mAdmin->responseSignal(success);
        }
        return;
    }
    setOnOffState(ONOFF_SAVE_PERSISTENCY);
    if (!success)
    {
        PersTrace::warningLog("PersSrvDBG:  respond2Signal success=false for OnOff SI");
    }
}

void CIntfGate::respond2FlushClient(int requestId, int result, int flushId, CPersClient const* client)
{
    if (mClient == nullptr)
    {
        return;
    }
    mClient->prepareResponse(requestId);
    PersTrace::infoLog("PersSrvDBG:  respond2FlushClient %s/%s (Result %d, ID %d, SID 0x%08x)", appName(client),
                       ifName(client), result, flushId, static_cast<unsigned int>(requestId));
    mClient->responseFlush(result, flushId);
}

void CIntfGate::respond2ResetToDefaultSettings(int requestId, bool success)
{
    PersTrace::infoLog("PersSrvDBG:  respond2ResetToDefaultSettings %s, SID 0x%08x", success ? "true" : "false",
                       static_cast<unsigned int>(requestId));
    if (mFsc != nullptr)
    {
        mFsc->prepareResponse(requestId);
        mFsc->responseResetToDefaultSettings(success);
    }
}

void CIntfGate::respond2ResetToFactorySettings(int requestId, bool success)
{
    PersTrace::infoLog("PersSrvDBG:  respond2ResetToFactorySettings %s, SID 0x%08x", success ? "true" : "false",
                       static_cast<unsigned int>(requestId));
    if (mFsc != nullptr)
    {
        mFsc->prepareResponse(requestId);
        mFsc->responseResetToFactorySettings(success);
    }
}

void CIntfGate::respond2SetFactorySettings(int requestId, bool success)
{
    PersTrace::infoLog("PersSrvDBG:  respond2SetFactorySettings %s, SID 0x%08x", success ? "true" : "false",
                       static_cast<unsigned int>(requestId));
    if (mFsc != nullptr)
    {
        mFsc->prepareResponse(requestId);
        mFsc->responseSetFactorySettings(success);
    }
}

void CIntfGate::respond2GetFactorySettings(int requestId, DSYSPersistency::tClientData const& records)
{
    PersTrace::infoLog("PersSrvDBG:  respond2GetFactorySettings vector size %d, SID 0x%08x",
                       static_cast<int>(records.size()), static_cast<unsigned int>(requestId));
    if (mFsc != nullptr)
    {
        mFsc->prepareResponse(requestId);
        mFsc->responseGetFactorySettings(records);
    }
}

void CIntfGate::respond2ExportProfile(int requestId, DSYSPersistency::tPacks const& packs, CPersClient const* client,
                                      CIoSlotMask const& mask, int counter, int session)
{
    if (mClient == nullptr)
    {
        return;
    }
    mClient->prepareResponse(requestId);
    std::uint32_t const id = makeOperationId(counter, session);
    PersTrace::infoLog("PersSrvDBG:  respond2ExportProfile %s/%s (OperationID 0x%08x | %s | %d packs | SID 0x%08x )",
                       appName(client), ifName(client), id, PersScope::name(mask.scopeOf()),
                       static_cast<int>(packs.size()), static_cast<unsigned int>(requestId));
    mClient->responseExportProfile(id, mask.scopeOf(), packs);
}

void CIntfGate::respond2OpenExtraProfile(int requestId, DSYSPersistency::tPacks const& packs, CPersClient const* client,
                                         CIoSlotMask const& mask, int counter, int session)
{
    if (mClient == nullptr)
    {
        return;
    }
    mClient->prepareResponse(requestId);
    std::uint32_t const id = makeOperationId(counter, session);
    PersTrace::infoLog("PersSrvDBG:  respond2OpenExtraProfile %s/%s (OperationID 0x%08x | %s | %d packs | SID 0x%08x )",
                       appName(client), ifName(client), id, PersScope::name(mask.scopeOf()),
                       static_cast<int>(packs.size()), static_cast<unsigned int>(requestId));
    mClient->responseOpenExtraProfile(id, mask.scopeOf(), packs);
}

void CIntfGate::sendData2Client(DSYSPersistency::tPacks const& packs, CPersClient* client, CIoSlotMask const& mask,
                                int counter, int sessionKey, bool skip)
{
    if (mask.isEmpty() || client == nullptr)
    {
        return;
    }
    client->sentMask.orWith(mask);
    CZyString const summary = packSummary(packs);
    char const* const scopeName = PersScope::name(mask.scopeOf());
    int const count = static_cast<int>(packs.size());
    TZyVector<int> const sessions = client->sessions();
    if (mClient != nullptr)
    {
        if (sessionKey == -1)
        {
            for (int s : sessions)
            {
                std::uint32_t const id = makeOperationId(counter, s);
                PersTrace::infoLog("PersSrvDBG: sendData3 %s/%s, %s (%d packs, SID 0x%08x (%s) PSID 0x%08x)",
                                   appName(client), ifName(client), scopeName, count, static_cast<unsigned int>(s),
                                   summary.getBuffer(), 0xFFFFFFFFu);
                mClient->addActiveSession(s);
                mClient->informationReceiveData(id, mask.scopeOf(), packs);
                mClient->clearActiveSessions();
            }
        }
        else if (skip)
        {
            DSYSPersistency::tPacks const none;
            for (int s : sessions)
            {
                if (s == sessionKey)
                {
                    continue;
                }
                std::uint32_t const id = makeOperationId(counter, s);
                PersTrace::infoLog("PersSrvDBG: sendData1 %s/%s, %s (%d packs, SID 0x%08x (%s) PSID 0x%08x)",
                                   appName(client), ifName(client), scopeName, count, static_cast<unsigned int>(s),
                                   summary.getBuffer(), static_cast<unsigned int>(sessionKey));
                mClient->addActiveSession(s);
                mClient->informationReceiveData(id, 0, none);
                mClient->informationReceiveData(id, mask.scopeOf(), packs);
                mClient->clearActiveSessions();
            }
        }
        else
        {
            std::uint32_t const id = makeOperationId(counter, sessionKey);
            PersTrace::infoLog("PersSrvDBG: sendData2 %s/%s, %s (%d packs, SID 0x%08x (%s))", appName(client),
                               ifName(client), scopeName, count, static_cast<unsigned int>(sessionKey),
                               summary.getBuffer());
            mClient->addActiveSession(sessionKey);
            mClient->informationReceiveData(id, mask.scopeOf(), packs);
            mClient->clearActiveSessions();
        }
    }
    std::uint32_t const before = ZyMemory::getAllocatedBytes();
    if (client->releaseCache)
    {
        client->releaseSlots(CIoSlotMask(0xFFFFFFFFu, 0xFFFFFFFFu));
    }
    std::uint32_t const after = ZyMemory::getAllocatedBytes();
    PersTrace::message("PersSrvDBG:  CIntfGate::sendData2Client < ZyMemory::getAllocatedBytes=%d, released = %d",
                       static_cast<int>(after), static_cast<int>(before - after));
}

void CIntfGate::sendModifiedFSData2Client(DSYSPersistency::tPacks const& packs, CPersClient* client,
                                          CIoSlotMask const& mask, int counter)
{
    if (mask.isEmpty() || client == nullptr)
    {
        return;
    }
    client->sentMask.orWith(mask);
    if (mClient == nullptr)
    {
        return;
    }
    TZyVector<int> const sessions = client->sessions();
    for (int s : sessions)
    {
        std::uint32_t const id = makeOperationId(counter, s);
        PersTrace::infoLog("PersSrvDBG:  sendModifiedFSData2Client %s/%s, %s (SID 0x%08x, OperationId 0x%08x)",
                           appName(client), ifName(client), PersScope::name(mask.scopeOf()),
                           static_cast<unsigned int>(s), id);
        mClient->addActiveSession(s);
        mClient->informationReceiveData(id, 0, packs);
        mClient->clearActiveSessions();
    }
}

bool CIntfGate::sendStore2Client(CPersClient* client, CIoSlotMask const& mask, int signal,
                                 ProcessCallBack const& callback, int counter)
{
    if (client == nullptr)
    {
        return false;
    }
    CIoSlotMask signalled = mask;
    signalled.andWith(client->sentMask);
    if (signal == 2)
    {
        client->sentMask.andNot(mask);
    }
    if (signalled.isEmpty())
    {
        return false;
    }
    TZyVector<int> const sessions = client->sessions();
    mSignalAnswers.push_back(SSignalAnswer{client, callback, counter, static_cast<int>(sessions.size()),
                                           std::vector<int>(sessions.begin(), sessions.end()), false});
    for (int s : sessions)
    {
        std::uint32_t const id = makeOperationId(counter, s);
        PersTrace::infoLog("PersSrvDBG: sendStore2Client: SID 0x%08x, OperationId 0x%08x (%s/%s, %s %s)",
                           static_cast<unsigned int>(s), id, appName(client), ifName(client),
                           PersScope::name(signalled.scopeOf()), signalName(signal));
        if (mClient != nullptr)
        {
            mClient->addActiveSession(s);
            mClient->informationReceiveSignal(id, signalled.scopeOf(), static_cast<tZyUInt32>(signal));
            mClient->clearActiveSessions();
        }
    }
    return true;
}

void CIntfGate::store2ClientResponse(CPersClient* client, int counter, int session, bool stored)
{
    PersTrace::message("PersSrvDBG:  store2ClientResponse SID 0x%08x", static_cast<unsigned int>(counter));
    for (std::size_t i = 0; i < mSignalAnswers.size(); ++i)
    {
        SSignalAnswer& e = mSignalAnswers[i];
        // Older is smaller by 1 to 2047 in the 12-bit counter; more is a wrap.
        int const behind = (e.counter - counter) & 0xFFF;
        if (e.client != client || (behind >= 1 && behind <= 2047))
        {
            continue;
        }
        // A session that answered already, or was not signalled, is no
        // answer that was missing.
        if (session >= 0)
        {
            std::vector<int>::iterator const w = std::find(e.waiting.begin(), e.waiting.end(), session);
            if (w == e.waiting.end())
            {
                continue;
            }
            e.waiting.erase(w);
        }
        e.failed = e.failed || !stored;
        if (--e.missing > 0)
        {
            return;
        }
        ProcessCallBack const callback = e.callback;
        bool const failed = e.failed;
        mSignalAnswers.erase(mSignalAnswers.begin() + static_cast<std::ptrdiff_t>(i));
        if (callback.isEmpty())
        {
            if (client != nullptr)
            {
                PersTrace::errorLog("PersSrvDBG:  store2ClientResponse: null ProcessCallBack members for client %s/%s",
                                    appName(client), ifName(client));
            }
            else
            {
                PersTrace::errorLog("PersSrvDBG:  store2ClientResponse: null ProcessCallBack members for null client");
            }
            return;
        }
        callback(client, !failed);
        return;
    }
}

int CIntfGate::pendingSignalAnswers(void const* process) const
{
    int n = 0;
    for (SSignalAnswer const& e : mSignalAnswers)
    {
        if (e.callback.target() == process)
        {
            ++n;
        }
    }
    return n;
}

void CIntfGate::traceUnansweredSignal(void const* process) const
{
    for (SSignalAnswer const& e : mSignalAnswers)
    {
        if (e.callback.target() == process)
        {
            int const total = e.client != nullptr ? static_cast<int>(e.client->sessions().size()) : 0;
            PersTrace::errorLog(
                "PersSrvDBG: Persistency Client %s/%s has not yet answered store signal [pending=%i, total=%i]!",
                appName(e.client), ifName(e.client), e.missing, total);
            return;
        }
    }
}

void CIntfGate::dropSignalAnswers(void const* process)
{
    for (std::size_t i = mSignalAnswers.size(); i-- > 0;)
    {
        if (mSignalAnswers[i].callback.target() == process)
        {
            mSignalAnswers.erase(mSignalAnswers.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

CZyString CIntfGate::packSummary(DSYSPersistency::tPacks const& packs)
{
    CPackChecksumList list;
    for (std::size_t i = 0; i < packs.size(); ++i)
    {
        DSYSPersistency::PersistencyPack const& p = packs[i];
        std::uint32_t const op = p.operation & 0xBFu;
        if (op == 4)
        {
            list.addToSum(p.id, p.index, p.data);
        }
        else if (op == 0)
        {
            list.addChecksum(p.id, p.data);
        }
    }
    std::string text;
    text.reserve(list.entries().size() * 15);
    char part[48];
    for (CPackChecksumList::SEntry const& e : list.entries())
    {
        if (e.summed != 0)
        {
            std::snprintf(part, sizeof part, " %u:%u:%x", e.id, e.count, e.value);
        }
        else
        {
            std::snprintf(part, sizeof part, " %u:%x", e.id, e.value);
        }
        text += part;
    }
    return CZyString(text.c_str());
}
