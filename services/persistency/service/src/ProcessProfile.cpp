#include <persistency/IntfGate.hpp>
#include <persistency/IoGate.hpp>
#include <persistency/PersClient.hpp>
#include <persistency/PersServiceImpl.hpp>
#include <persistency/PersStubWrapper.hpp>
#include <persistency/PersTrace.hpp>
#include <persistency/ProcessProfile.hpp>

namespace
{
CIntfGate* profileGate()
{
    return CPersServiceImpl::getIntfGate();
}

int activeProfileNumber()
{
    CIntfGate const* const gate = profileGate();
    return gate != nullptr ? gate->getProfile() : 0;
}

// The persistence slots of a profile: its early slot, and its normal slot
// unless only the early area is readable. Empty for a profile that does not exist.
CIoSlotMask profileSlots(int profile, bool withNormal)
{
    CIoSlotMask mask;
    if (profile < 0 || profile >= CPersServiceImpl::getNumOfProfile())
        return mask;
    mask.setSlot(8 + 4 * profile);
    if (withNormal)
        mask.setSlot(6 + 4 * profile);
    return mask;
}

// The client's loaded slots of the mask that the active profile does not use.
void releaseInactive(CPersClient& client, CIoSlotMask const& mask)
{
    CIoSlotMask unused = client.loadedMask();
    unused.andWith(mask);
    unused.andNot(CPersServiceImpl::activeSlotMask());
    client.releaseSlots(unused);
}

char const* trueFalse(bool value)
{
    return value ? "True" : "False";
}

// A deferred request without a success field gets the stub's error.
void answerStubError(int requestId, DSYSPersistency::UpdateIdEnum id)
{
    CIntfGate* const gate = profileGate();
    if (gate != nullptr && gate->clientStub() != nullptr)
    {
        gate->clientStub()->prepareResponse(requestId);
        gate->clientStub()->error(id);
    }
}
} // namespace

// Import and close.

CProcessWriteExtraProfile::CProcessWriteExtraProfile(std::uint32_t kind, char const* kindName,
                                                     std::uint32_t operationId_, std::int32_t scope_,
                                                     DSYSPersistency::tPacks const& packs_, int requestId)
    : CRequestProcess(kind, 0x40u, 0x4FFBFu, configuredTimeout(), requestId, kindName), operationId(operationId_),
      scope(scope_), packs(packs_), mClient(nullptr), mSessionId(0)
{
    int index = -1;
    mClient = clientOf(operationId_, mSessionId, index);
    if (mClient == nullptr)
        PersTrace::errorLog("PersSrvDBG:  CProcess%s : Checksum invalid for operationID 0x%08x", kindName,
                            operationId_);
}

void CProcessWriteExtraProfile::doStart()
{
    if (mClient == nullptr || refusedAtStart())
    {
        finish(false);
        return;
    }
    int const state = currentState();
    if (state == 0 || state == 4)
    {
        finish(false);
        return;
    }
    // In the states after StandBy nothing is done: the time-out ends it.
    if (state > 4)
        return;
    if (!selectMask(state))
    {
        finish(false);
        return;
    }
    CIoSlotMask const& mask = mClient->extraProfileMask;
    CIoSlotMask normal = mask;
    normal.andWith(CIoSlotMask::normalArea());
    CIoSlotMask early = mask;
    early.andWith(CIoSlotMask::earlyArea());
    if (early.isEmpty() || (state == 1 && !normal.isEmpty()))
    {
        finish(false);
        return;
    }
    loadMissingSlots(*mClient, mask, ProcessCallBack(this, &CProcessWriteExtraProfile::onIoRead));
}

void CProcessWriteExtraProfile::onIoRead(CPersClient* client, bool success)
{
    if (!success || client == nullptr || client != mClient)
    {
        finish(false);
        return;
    }
    CIntfGate::applyPacks(packs, *mClient, mClient->extraProfileMask, 2u);
    if (currentState() != 3)
    {
        finish(true);
        return;
    }
    writeSlots(*mClient, mClient->extraProfileMask, ProcessCallBack(this, &CProcessWriteExtraProfile::onIoWrite));
}

void CProcessWriteExtraProfile::onIoWrite(CPersClient* client, bool success)
{
    finish(success && client == mClient);
}

void CProcessWriteExtraProfile::finish(bool success)
{
    if (success && mClient != nullptr)
    {
        int const target = targetProfile();
        CIoSlotMask shown = CPersServiceImpl::activeSlotMask();
        shown.andWith(mClient->loadedMask());
        shown.andWith(mClient->extraProfileMask);
        // The client's own sessions see what changed in their active profile.
        if (!packs.empty() && target == activeProfileNumber())
            sendData(*mClient, shown, 2u, -1);
        if (currentState() == 3)
            releaseInactive(*mClient, mClient->extraProfileMask);
        mClient->extraProfileMask = CIoSlotMask();
    }
    else
    {
        cancelIo(true, true);
        // An import holds the extra profile only while it runs.
        if (mClient != nullptr && getKind() == CProcessImportProfile::kKind)
            mClient->extraProfileMask = CIoSlotMask();
    }
    done(success);
}

void CProcessWriteExtraProfile::onTimeOut()
{
    cancelIo(true, true);
    if (mClient != nullptr && getKind() == CProcessImportProfile::kKind)
        mClient->extraProfileMask = CIoSlotMask();
    CRequestProcess::onTimeOut();
}

CProcessImportProfile::CProcessImportProfile(std::uint32_t operationId_, std::int32_t scope_,
                                             DSYSPersistency::tPacks const& packs_, std::uint8_t profile_,
                                             int requestId)
    : CProcessWriteExtraProfile(kKind, "ImportProfile", operationId_, scope_, packs_, requestId), profile(profile_)
{
    CZyString name;
    if (mClient != nullptr)
        name.format("ImportProfile Data %s/%s, scope=%s, SID 0x%08x, extraProfile = %d",
                    mClient->applicationName().getBuffer(), mClient->interfaceName().getBuffer(),
                    PersScope::name(static_cast<unsigned int>(scope_)), static_cast<unsigned int>(mSessionId),
                    profile_);
    else
        name.format("ImportProfile not possible for operationId 0x%08x, SID 0x%08x", operationId_,
                    static_cast<unsigned int>(mSessionId));
    setName(name);
}

bool CProcessImportProfile::selectMask(int state)
{
    mClient->extraProfileMask = profileSlots(profile, state != 1);
    if (mClient->extraProfileMask.isEmpty())
    {
        PersTrace::errorLog("PersSrvDBG: %s : Max profile supported is %d, profile given is %d",
                            "CProcessImportProfile", CPersServiceImpl::getNumOfProfile(), profile);
        return false;
    }
    return true;
}

CProcessCloseExtraProfile::CProcessCloseExtraProfile(std::uint32_t operationId_, std::int32_t scope_,
                                                     DSYSPersistency::tPacks const& packs_, int requestId)
    : CProcessWriteExtraProfile(kKind, "CloseExtraProfile", operationId_, scope_, packs_, requestId)
{
    CZyString name;
    if (mClient != nullptr)
        name.format("CloseExtraProfile Data %s/%s, scope=%s, SID 0x%08x", mClient->applicationName().getBuffer(),
                    mClient->interfaceName().getBuffer(), PersScope::name(static_cast<unsigned int>(scope_)),
                    static_cast<unsigned int>(mSessionId));
    else
        name.format("CloseExtraProfile not possible for operationId 0x%08x, SID 0x%08x", operationId_,
                    static_cast<unsigned int>(mSessionId));
    setName(name);
}

bool CProcessCloseExtraProfile::refusedAtStart()
{
    if (mClient->extraProfileMask.isEmpty())
    {
        PersTrace::errorLog("PersSrvDBG: CloseExtraProfile : not opened for: %s/%s",
                            mClient->applicationName().getBuffer(), mClient->interfaceName().getBuffer());
        return true;
    }
    return false;
}

int CProcessCloseExtraProfile::targetProfile() const
{
    return mClient != nullptr ? mClient->extraProfileMask.profileOf() : -1;
}

// Export and open.

CProcessReadExtraProfile::CProcessReadExtraProfile(std::uint32_t kind, char const* kindName, std::uint32_t operationId_,
                                                   std::uint8_t profile_, int requestId)
    : CRequestProcess(kind, 0x40u, 0x4FFBFu, configuredTimeout(), requestId, kindName), operationId(operationId_),
      profile(profile_), mKindName(kindName), mClient(nullptr), mSessionId(0)
{
    int index = -1;
    mClient = clientOf(operationId_, mSessionId, index);
    CZyString name;
    if (mClient == nullptr)
    {
        PersTrace::errorLog("PersSrvDBG: CProcess%s : Checksum invalid for operationID(%d)", kindName,
                            static_cast<int>(operationId_));
        name.format("%s not possible for operationId 0x%08x", kindName, operationId_);
    }
    else if (profile_ >= CPersServiceImpl::getNumOfProfile())
    {
        PersTrace::errorLog("PersSrvDBG: CProcess%s : Max profile supported is %d, profile given is %d", kindName,
                            CPersServiceImpl::getNumOfProfile(), profile_);
        name.format("%s not possible for operationId 0x%08x and extra profile %d, SID 0x%08x", kindName, operationId_,
                    profile_, static_cast<unsigned int>(mSessionId));
        mClient = nullptr;
    }
    else
        name.format("%s Data %s/%s, extraProfile=%d, SID 0x%08x", kindName, mClient->applicationName().getBuffer(),
                    mClient->interfaceName().getBuffer(), profile_, static_cast<unsigned int>(mSessionId));
    setName(name);
}

void CProcessReadExtraProfile::doStart()
{
    int const state = currentState();
    // The request is held open by the stub: where no answer of data can
    // go, it gets the stub's error.
    if (mClient == nullptr)
    {
        answerFailure();
        done(false);
        return;
    }
    if (!mClient->extraProfileMask.isEmpty())
    {
        PersTrace::errorLog("PersSrvDBG: %s: Extra profile already opened for: %s/%s", mKindName,
                            mClient->applicationName().getBuffer(), mClient->interfaceName().getBuffer());
        answerFailure();
        done(false);
        return;
    }
    if (state > 4)
    {
        answerFailure();
        done(false);
        return;
    }
    if (state == 0 || state == 4)
    {
        finish(false);
        return;
    }
    mClient->extraProfileMask = profileSlots(profile, state != 1);
    loadMissingSlots(*mClient, mClient->extraProfileMask, ProcessCallBack(this, &CProcessReadExtraProfile::onIoRead));
}

void CProcessReadExtraProfile::onIoRead(CPersClient* client, bool success)
{
    if (client != mClient || !success)
    {
        finish(false);
        return;
    }
    if (profile != activeProfileNumber())
    {
        finish(true);
        return;
    }
    // The active profile: the client first stores what it holds.
    CIntfGate* const gate = profileGate();
    int const counter = static_cast<int>(CPersServiceImpl::stepSignalCounter());
    if (gate == nullptr || !gate->sendStore2Client(mClient, mClient->extraProfileMask, 1,
                                                   ProcessCallBack(this, &CProcessReadExtraProfile::onStored), counter))
        finish(true);
}

void CProcessReadExtraProfile::onStored(CPersClient*, bool success)
{
    finish(success);
}

void CProcessReadExtraProfile::finish(bool success)
{
    CIntfGate* const gate = profileGate();
    if (gate != nullptr && gate->pendingSignalAnswers(this) != 0)
    {
        PersTrace::warningLog("PersSrvDBG: %s: unanswered store signals", mKindName);
        return;
    }
    DSYSPersistency::tPacks out;
    if (success && mClient != nullptr)
    {
        CIntfGate::exportPacks(out, *mClient, mClient->extraProfileMask, 2u);
        releaseInactive(*mClient, mClient->extraProfileMask);
    }
    else
    {
        PersTrace::warningLog("PersSrvDBG: %s: deleteIoReads (success %s, mpClient %p, passed entry %p", mKindName,
                              trueFalse(success), static_cast<void*>(mClient), static_cast<void*>(mClient));
        cancelIo(true, false);
    }
    if (mClient != nullptr)
    {
        respond(out);
        if (!keepsProfileOpen())
            mClient->extraProfileMask = CIoSlotMask();
    }
    else
    {
        PersTrace::errorLog("PersSrvDBG: %s: mpClient=0 !!!, SessionID = %d", mKindName, mSessionId);
    }
    done(success);
}

void CProcessReadExtraProfile::onTimeOut()
{
    if (pendingReads() != 0)
    {
        PersTrace::errorLog("PersSrvDBG: %s: onTimeOut not successfull read data %s", mKindName, getName().getBuffer());
        cancelIo(true, false);
    }
    if (CIntfGate* const gate = profileGate())
    {
        gate->traceUnansweredSignal(this);
        gate->dropSignalAnswers(this);
    }
    if (mClient != nullptr)
        respond(DSYSPersistency::tPacks());
    else
    {
        PersTrace::errorLog("PersSrvDBG: %s: onTimeOut mpClient=0 !!!, OrvexSessionId = %d", mKindName, mRequestId);
        answerFailure();
    }
    CRequestProcess::onTimeOut();
}

void CProcessReadExtraProfile::respond(DSYSPersistency::tPacks const& packs)
{
    CIntfGate* const gate = profileGate();
    if (gate == nullptr)
        return;
    int const counter = static_cast<int>(CPersServiceImpl::getSignalCounter());
    if (keepsProfileOpen())
        gate->respond2OpenExtraProfile(mRequestId, packs, mClient, mClient->extraProfileMask, counter, mSessionId);
    else
        gate->respond2ExportProfile(mRequestId, packs, mClient, mClient->extraProfileMask, counter, mSessionId);
}

void CProcessReadExtraProfile::answerFailure()
{
    answerStubError(mRequestId, getKind() == CProcessExportProfile::kKind
                                    ? DSYSPersistency::UPD_ID_requestExportProfile
                                    : DSYSPersistency::UPD_ID_requestOpenExtraProfile);
}

CProcessExportProfile::CProcessExportProfile(std::uint32_t operationId_, std::uint8_t profile_, int requestId)
    : CProcessReadExtraProfile(kKind, "ExportProfile", operationId_, profile_, requestId)
{
}

CProcessOpenExtraProfile::CProcessOpenExtraProfile(std::uint32_t operationId_, std::uint8_t profile_, int requestId)
    : CProcessReadExtraProfile(kKind, "OpenExtraProfile", operationId_, profile_, requestId)
{
}

// The switch of the active profile.

CProcessAdminSwitchProfile::CProcessAdminSwitchProfile(std::uint8_t profile_, int requestId)
    : CRequestProcess(kKind, 0x40u, 0x4FFBFu, configuredTimeout(), requestId, "AdminSwitchProfile"), profile(profile_),
      mResult(true), mLoading(false)
{
    CZyString name;
    name.format("AdminSwitchProfile from %d to %d (SID 0x%08x)", activeProfileNumber(), profile_,
                static_cast<unsigned int>(requestId));
    setName(name);
}

void CProcessAdminSwitchProfile::answerFailure()
{
    if (profileGate() != nullptr)
        profileGate()->respond2SetProfile(mRequestId, false);
}

void CProcessAdminSwitchProfile::doStart()
{
    int const active = activeProfileNumber();
    if (profile == active)
    {
        finish();
        return;
    }
    if (profile >= CPersServiceImpl::getNumOfProfile())
    {
        PersTrace::errorLog("PersSrvDBG: %s : Max profile supported is %d, profile given is %d", "start",
                            CPersServiceImpl::getNumOfProfile(), profile);
        mResult = false;
        finish();
        return;
    }
    switch (currentState())
    {
    case 1:
        mNewMask = mSendMask = profileSlots(profile, false);
        mOldMask = profileSlots(active, false);
        break;
    case 4:
        // Nothing is loaded in StandBy: the new profile's data comes with FullOp.
        mOldMask = profileSlots(active, true);
        mSendMask = profileSlots(profile, true);
        break;
    case 2:
    case 3:
        mNewMask = mSendMask = profileSlots(profile, true);
        mOldMask = profileSlots(active, true);
        break;
    default:
        break;
    }
    CIntfGate* const gate = profileGate();
    CPersClientList const* const clients = CPersServiceImpl::getClientList();
    int const counter = static_cast<int>(CPersServiceImpl::stepSignalCounter());
    bool signalled = false;
    int position = 0;
    for (CPersClient* c = clients != nullptr ? clients->next(position, true) : nullptr; c != nullptr;
         c = clients->next(position, true))
    {
        if (gate != nullptr &&
            gate->sendStore2Client(c, mOldMask, 2, ProcessCallBack(this, &CProcessAdminSwitchProfile::onStored),
                                   counter))
            signalled = true;
    }
    if (!signalled)
        onStored(nullptr, true);
}

void CProcessAdminSwitchProfile::onStored(CPersClient* client, bool success)
{
    if (mLoading)
        return;
    if (client != nullptr)
    {
        if (currentState() == 3)
            client->releaseSlots(mOldMask);
        if (!success)
            mResult = false;
    }
    CIntfGate* const gate = profileGate();
    if (gate != nullptr && gate->pendingSignalAnswers(this) != 0)
        return;
    mLoading = true;
    CIoSlotMask& active = CPersServiceImpl::activeSlotMask();
    active.andNot(mOldMask);
    if (gate != nullptr)
        gate->setProfile(profile);
    active.orWith(mNewMask);
    CPersClientList const* const clients = CPersServiceImpl::getClientList();
    IoGate* const io = CPersServiceImpl::getIoGate();
    std::vector<CPersClient*> withSessions;
    int position = 0;
    for (CPersClient* c = clients != nullptr ? clients->next(position, true) : nullptr; c != nullptr;
         c = clients->next(position, true))
        withSessions.push_back(c);
    if (withSessions.empty() || io == nullptr)
    {
        onLoaded(nullptr, true);
        return;
    }
    for (CPersClient* c : withSessions)
    {
        TZyVector<ZyTrackedRef> handlers;
        c->collect(handlers, mNewMask, CPersServiceImpl::getGuardianHolder());
        io->doIoRead(c, handlers, ProcessCallBack(this, &CProcessAdminSwitchProfile::onLoaded));
    }
}

void CProcessAdminSwitchProfile::onLoaded(CPersClient* client, bool)
{
    if (client != nullptr)
    {
        CIoSlotMask sent = client->loadedMask();
        sent.andWith(mSendMask);
        sendData(*client, sent, 2u, -1);
    }
    if (pendingReads() != 0)
        return;
    finish();
}

void CProcessAdminSwitchProfile::finish()
{
    PersTrace::message("PersSrvDBG: switch profile (%d): %s", profile, mResult ? "OK" : "Fail");
    if (profileGate() != nullptr)
        profileGate()->respond2SetProfile(mRequestId, mResult);
    done(mResult);
}

void CProcessAdminSwitchProfile::onTimeOut()
{
    CIntfGate* const gate = profileGate();
    // Once every client answered, the process waits for its reads.
    if (gate == nullptr || gate->pendingSignalAnswers(this) == 0)
        return;
    mResult = false;
    gate->traceUnansweredSignal(this);
    gate->dropSignalAnswers(this);
    onStored(nullptr, false);
}
