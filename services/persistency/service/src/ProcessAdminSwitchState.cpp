#include <persistency/IntfGate.hpp>
#include <persistency/IoGate.hpp>
#include <persistency/IoHandlerNorGuardian.hpp>
#include <persistency/PersClient.hpp>
#include <persistency/PersConfiguration.hpp>
#include <persistency/PersServiceImpl.hpp>
#include <persistency/PersTrace.hpp>
#include <persistency/ProcessAdminSwitchState.hpp>

namespace
{
CIoSlotMask const kAllSlots(0xFFFFFFFFu, 0xFFFFFFFFu);

int currentState()
{
    CIntfGate const* const gate = CPersServiceImpl::getIntfGate();
    return gate != nullptr ? gate->getState() : 0;
}

tZyUInt8 activeProfile()
{
    CIntfGate const* const gate = CPersServiceImpl::getIntfGate();
    return static_cast<tZyUInt8>(gate != nullptr ? gate->getProfile() : CIoSlotMask::sAllProfiles);
}

// The persistence slot of a profile's area (6 normal, 8 early), when the
// profile exists.
void setProfileSlot(CIoSlotMask& mask, tZyUInt8 profile, int base)
{
    if (profile < CPersServiceImpl::getNumOfProfile())
        mask.setSlot(base + 4 * profile);
}

CIoHandlerNorGuardian* guardian()
{
    CIoHandlerNorGuardianHolder* const holder = CPersServiceImpl::getGuardianHolder();
    return holder != nullptr ? holder->ensureGuardian() : nullptr;
}
} // namespace

CProcessAdminSwitchState::CProcessAdminSwitchState(int target, int requestId, int origin)
    : CProcess(kKind), mTarget(target), mRequestId(requestId), mOrigin(origin)
{
    setMasks(0u, 0x4FFFFu);
    setTimeout(0u);
    CZyString name;
    name.format("AdminSwitchState %s to %s (SID 0x%08x)", CIntfGate::adminStateName(currentState()),
                CIntfGate::adminStateName(target), static_cast<unsigned int>(requestId));
    setName(name);
}

void CProcessAdminSwitchState::doStart()
{
    int const current = currentState();
    if (current == 0 && mTarget == 1)
        unknown2EarlyReadOnly();
    else if (current == 1 && mTarget == 2)
        earlyReadOnly2ReadOnly();
    else if (current == 2 && mTarget == 3)
        readOnly2FullOp();
    else if (current == 3 && mTarget == 4)
        fullOp2StandBy();
    else if (current == 4 && mTarget == 3)
        standby2FullOp();
    else
    {
        PersTrace::errorLog("PersSrvDBG: AdminSwitchState::start : Invalid switch state transition from state = "
                            "%s(%d) to %s(%d)",
                            CIntfGate::adminStateName(current), current, CIntfGate::adminStateName(mTarget), mTarget);
        bool const same = current == mTarget;
        CIntfGate* const gate = CPersServiceImpl::getIntfGate();
        if (gate != nullptr)
            gate->respond2SetState(mRequestId, same, mOrigin);
        done(same);
    }
}

void CProcessAdminSwitchState::complete()
{
    CIntfGate* const gate = CPersServiceImpl::getIntfGate();
    bool ok = false;
    if (gate != nullptr)
    {
        gate->setState(mTarget);
        if (mTarget == 1)
            CPersServiceImpl::marker("MARKER SystemData::PersistencyEarlyAvailable");
        else if (mTarget == 2)
            CPersServiceImpl::marker("MARKER SystemData::PersistencyReadOnlyAvailable");
        ok = gate->getState() == mTarget;
        gate->respond2SetState(mRequestId, ok, mOrigin);
    }
    done(ok);
}

void CProcessAdminSwitchState::startupFailed()
{
    CIntfGate* const gate = CPersServiceImpl::getIntfGate();
    if (gate != nullptr)
    {
        gate->respond2SetState(mRequestId, false, mOrigin);
        gate->setOnOffState(CIntfGate::ONOFF_STARTUP_FAILED);
    }
    done(false);
}

void CProcessAdminSwitchState::loadForSessions(void (CProcessAdminSwitchState::*completion)(CPersClient*, bool),
                                               bool sentWhenReleasing)
{
    CPersClientList const* const clients = CPersServiceImpl::getClientList();
    CIoSlotMask const& active = CPersServiceImpl::activeSlotMask();
    std::vector<CPersClient*> withSessions;
    int position = 0;
    for (CPersClient* c = clients != nullptr ? clients->next(position, true) : nullptr; c != nullptr;
         c = clients->next(position, true))
        withSessions.push_back(c);
    if (withSessions.empty())
    {
        (this->*completion)(nullptr, true);
        return;
    }
    IoGate* const io = CPersServiceImpl::getIoGate();
    for (CPersClient* c : withSessions)
    {
        if (sentWhenReleasing && c->releaseCache && io != nullptr)
        {
            CIoSlotMask missing = active;
            missing.andNot(c->sentMask);
            TZyVector<ZyTrackedRef> handlers;
            c->collect(handlers, missing, CPersServiceImpl::getGuardianHolder());
            io->doIoRead(c, handlers, ProcessCallBack(this, completion));
        }
        else
            loadMissingSlots(*c, active, ProcessCallBack(this, completion));
    }
}

void CProcessAdminSwitchState::writeAll(void (CProcessAdminSwitchState::*completion)(CPersClient*, bool))
{
    CPersClientList const* const clients = CPersServiceImpl::getClientList();
    int const count = clients != nullptr ? clients->count() : 0;
    if (count == 0)
    {
        (this->*completion)(nullptr, true);
        return;
    }
    for (int i = 0; i < count; ++i)
        writeSlots(*clients->at(i), kAllSlots, ProcessCallBack(this, completion));
}

void CProcessAdminSwitchState::releaseAfterWrite(CPersClient* client)
{
    if (client == nullptr)
        return;
    // Data whose write failed stays in memory for the next write.
    CIoSlotMask unused = kAllSlots;
    if (client->hasSessions())
    {
        unused = client->loadedMask();
        unused.andNot(CPersServiceImpl::activeSlotMask());
    }
    unused.andNot(client->unwrittenMask);
    client->releaseSlots(unused);
}

void CProcessAdminSwitchState::unknown2EarlyReadOnly()
{
    CPersConfiguration const* const config = CPersServiceImpl::getConfiguration();
    if (config == nullptr || config->getBaseDirectory().isEmpty())
    {
        unknown2EarlyReadOnly_onCheckRootDir(nullptr, config != nullptr);
        return;
    }
    CIoHandlerNorGuardian* const table = guardian();
    IoGate* const io = CPersServiceImpl::getIoGate();
    if (table == nullptr || io == nullptr)
    {
        PersTrace::error("PersSrvDBG: unknown2EarlyReadOnly: guardian is NULL !");
        unknown2EarlyReadOnly_onCheckRootDir(nullptr, false);
        return;
    }
    if (io->submitCheckDirJob(CZyPath(config->getBaseDirectory()),
                              ProcessCallBack(this, &CProcessAdminSwitchState::unknown2EarlyReadOnly_onCheckRootDir),
                              table->worker()) == -1)
    {
        PersTrace::error("PersSrvDBG: unknown2EarlyReadOnly: error start job to check work directory !");
        unknown2EarlyReadOnly_onCheckRootDir(nullptr, false);
    }
}

void CProcessAdminSwitchState::unknown2EarlyReadOnly_onCheckRootDir(CPersClient*, bool success)
{
    PersTrace::message("PersSrvDBG: unknown2EarlyReadOnly_onCheckRootDir: success %s", success ? "true" : "false");
    if (!success)
    {
        startupFailed();
        return;
    }
    CPersServiceImpl::stepSignalCounter();
    CIoSlotMask& active = CPersServiceImpl::activeSlotMask();
    active = CIoSlotMask();
    active.setSlot(0).setSlot(4);
    setProfileSlot(active, activeProfile(), 8);
    // Recorded before the loads: without a client the process ends at once.
    if (CIoHandlerNorGuardian* const table = guardian())
        table->listDirectories();
    loadForSessions(&CProcessAdminSwitchState::unknown2EarlyReadOnly_onRead, false);
}

void CProcessAdminSwitchState::unknown2EarlyReadOnly_onRead(CPersClient* client, bool)
{
    if (client != nullptr)
        sendData(*client, CPersServiceImpl::activeSlotMask(), 2u, -1);
    if (pendingReads() != 0)
    {
        PersTrace::message("PersSrvDBG: AdminSwitchState::unknown2EarlyReadOnly_onRead openIoReads != 0");
        return;
    }
    complete();
}

void CProcessAdminSwitchState::earlyReadOnly2ReadOnly()
{
    CPersServiceImpl::stepSignalCounter();
    mNewSlots = CIoSlotMask();
    mNewSlots.setSlot(2);
    setProfileSlot(mNewSlots, activeProfile(), 6);
    CPersServiceImpl::activeSlotMask().orWith(mNewSlots);
    loadForSessions(&CProcessAdminSwitchState::earlyReadOnly2ReadOnly_onRead, false);
}

void CProcessAdminSwitchState::earlyReadOnly2ReadOnly_onRead(CPersClient* client, bool)
{
    if (client != nullptr)
        sendData(*client, mNewSlots, 2u, -1);
    if (pendingReads() != 0)
    {
        PersTrace::message("PersSrvDBG: AdminSwitchState::earlyReadOnly2ReadOnly_onRead openIoReads != 0");
        return;
    }
    complete();
}

void CProcessAdminSwitchState::readOnly2FullOp()
{
    CPersConfiguration const* const config = CPersServiceImpl::getConfiguration();
    if (config == nullptr || config->getBaseDirectory().isEmpty())
    {
        readOnly2FullOp_onPrepared(nullptr, config != nullptr);
        return;
    }
    CIoHandlerNorGuardian* const table = guardian();
    IoGate* const io = CPersServiceImpl::getIoGate();
    if (table == nullptr || io == nullptr)
    {
        PersTrace::error("PersSrvDBG: readOnly2FullOp: guardian is NULL !");
        readOnly2FullOp_onPrepared(nullptr, false);
        return;
    }
    if (io->submitPrepareJob(CZyPath(config->getEarlyDirectory()), CZyPath(config->getNormalDirectory()),
                             ProcessCallBack(this, &CProcessAdminSwitchState::readOnly2FullOp_onPrepared),
                             table->worker()) == -1)
    {
        PersTrace::error("PersSrvDBG: readOnly2FullOp: error starting Job - going to StartupFailed state !");
        readOnly2FullOp_onPrepared(nullptr, false);
    }
}

void CProcessAdminSwitchState::readOnly2FullOp_onPrepared(CPersClient*, bool success)
{
    if (!success)
    {
        startupFailed();
        return;
    }
    if (CIoHandlerNorGuardian* const table = guardian())
    {
        table->listTableFiles();
        table->traceTableFiles();
        table->traceDirectories();
    }
    writeAll(&CProcessAdminSwitchState::readOnly2FullOp_onWrite);
}

void CProcessAdminSwitchState::readOnly2FullOp_onWrite(CPersClient* client, bool)
{
    releaseAfterWrite(client);
    if (pendingWrites() != 0)
    {
        PersTrace::message("PersSrvDBG: AdminSwitchState::readOnly2FullOp_onWrite openIoWrites != 0");
        return;
    }
    complete();
}

void CProcessAdminSwitchState::fullOp2StandBy()
{
    CPersServiceImpl::activeSlotMask() = CIoSlotMask();
    complete();
}

void CProcessAdminSwitchState::standby2FullOp()
{
    CPersServiceImpl::stepSignalCounter();
    CPersServiceImpl::activeSlotMask().forRequest(PersScope::AllWithAdjust, activeProfile());
    loadForSessions(&CProcessAdminSwitchState::standby2FullOp_onRead, true);
}

void CProcessAdminSwitchState::standby2FullOp_onRead(CPersClient* client, bool)
{
    if (client != nullptr)
    {
        CIoSlotMask unsent = CPersServiceImpl::activeSlotMask();
        unsent.andNot(client->sentMask);
        sendData(*client, unsent, 2u, -1);
    }
    if (pendingReads() != 0)
    {
        PersTrace::message("PersSrvDBG: AdminSwitchState::standby2FullOp_onRead openIoReads != 0");
        return;
    }
    writeAll(&CProcessAdminSwitchState::standby2FullOp_onWrite);
}

void CProcessAdminSwitchState::standby2FullOp_onWrite(CPersClient* client, bool)
{
    releaseAfterWrite(client);
    if (pendingWrites() != 0)
    {
        PersTrace::message("PersSrvDBG: AdminSwitchState::standby2FullOp_onWrite openIoWrites != 0");
        return;
    }
    complete();
}
