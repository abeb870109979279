#include <persistency/IntfGate.hpp>
#include <persistency/IoGate.hpp>
#include <persistency/IoHandler.hpp>
#include <persistency/IoHandlerNorGuardian.hpp>
#include <persistency/IoSpace.hpp>
#include <persistency/PersClient.hpp>
#include <persistency/PersConfiguration.hpp>
#include <persistency/PersServiceImpl.hpp>
#include <persistency/PersTrace.hpp>
#include <persistency/ProcessDeleteProfile.hpp>

#include <set>
#include <string>

namespace
{
CIoHandlerNorGuardian* fileTable()
{
    CIoHandlerNorGuardianHolder* const holder = CPersServiceImpl::getGuardianHolder();
    return holder != nullptr ? holder->ensureGuardian() : nullptr;
}

SPersClientKey keyOf(DSYSPersistency::PersistencyLogin const& login)
{
    SPersClientKey key;
    key.application = login.applicationName;
    key.interfaceName = login.interfaceName;
    return key;
}

bool inList(TZyVector<CZyString> const& names, CZyString const& name)
{
    for (CZyString const& n : names)
        if (n == name)
            return true;
    return false;
}
} // namespace

CProcessDeleteProfile::CProcessDeleteProfile(DSYSPersistency::tLogins const& clients_, std::int32_t scope_,
                                             std::uint8_t profile_, int requestId)
    : CRequestProcess(kKind, 0x20000u, 0u, configuredTimeout(), requestId, "DeleteProfile"), clients(clients_),
      scope(scope_), profile(profile_), mSuccess(true)
{
    CZyString name;
    name.format("DeleteProfile Profile:%d, scope=%s, SID 0x%08x", profile_,
                PersScope::name(static_cast<unsigned int>(scope_)), static_cast<unsigned int>(requestId));
    setName(name);
}

void CProcessDeleteProfile::answerFailure()
{
    CIntfGate* const gate = CPersServiceImpl::getIntfGate();
    if (gate != nullptr)
        gate->respond2DeleteProfile(mRequestId, false);
}

void CProcessDeleteProfile::doStart()
{
    mMask.forRequest(static_cast<unsigned int>(scope), profile);
    CIntfGate const* const gate = CPersServiceImpl::getIntfGate();
    unsigned int const profiles = CPersServiceImpl::getNumOfProfile();
    unsigned int const flags = mMask.scopeOf();
    bool refused = true;
    if (profile >= profiles)
        PersTrace::errorLog("PersSrvDBG: Max profile supported is %d, profile given is %d", static_cast<int>(profiles),
                            static_cast<int>(profile));
    else if (gate == nullptr || gate->getState() != 3)
        PersTrace::errorLog("PersSrvDBG: ProfileDelete is supported only in eFullOp");
    else if (flags != PersScope::NormalProfile && flags != PersScope::EarlyProfile &&
             flags != (PersScope::NormalProfile | PersScope::EarlyProfile))
        PersTrace::errorLog("PersSrvDBG: ProfileDelete is only supported, check the scope given");
    else
        refused = false;
    if (refused)
    {
        answerFailure();
        done(false);
        return;
    }
    // The file table then knows every file of both areas, also those of
    // clients that never registered.
    CIoHandlerNorGuardian* const table = fileTable();
    if (table != nullptr)
    {
        table->scanArea(true);
        table->scanArea(false);
    }
    if (profile == gate->getProfile())
        handleActiveProfileDelete();
    else
        handleInactiveProfileDelete();
    // Nothing was there to delete: one empty delete still ends the process
    // through its completion.
    if (getState() == RUNNING && CPersServiceImpl::getIoGate() != nullptr &&
        CPersServiceImpl::getIoGate()->pendingDeletes(this) == 0)
        deletePath(CZyString());
}

void CProcessDeleteProfile::handleInactiveProfileDelete()
{
    PersTrace::message("PersSrvDBG: handleInactiveProfileDelete");
    if (!clients.empty())
    {
        for (DSYSPersistency::PersistencyLogin const& login : clients)
            deleteFilesOf(keyOf(login));
        return;
    }
    for (bool early : {true, false})
    {
        if (!touchesArea(early))
            continue;
        mFiles = profileFiles(early);
        deleteClientsProfileInList(early, mFiles);
        mFiles.clear();
    }
}

bool CProcessDeleteProfile::touchesArea(bool early) const
{
    CIoSlotMask area = early ? CIoSlotMask::earlyArea() : CIoSlotMask::normalArea();
    return !area.andWith(mMask).isEmpty();
}

void CProcessDeleteProfile::deleteFilesOf(SPersClientKey const& key)
{
    for (int slot = mMask.first(); slot >= 0; slot = mMask.nextBelow(slot))
        deleteClientProfile(key, slot);
}

void CProcessDeleteProfile::deleteClientProfile(SPersClientKey const& key, int slot)
{
    PersTrace::message("PersSrvDBG: deleteClientProfile");
    CZyString const name = CIoHandlerNorGuardian::fileName(key, slot);
    if (name.isEmpty())
    {
        // A name that would reach outside its area is never a path.
        PersTrace::errorLog("PersSrvDBG: deleteClientProfile: name refused (%s/%s, slot %d)",
                            key.application.getBuffer(), key.interfaceName.getBuffer(), slot);
        mSuccess = false;
        return;
    }
    bool const early = CIoHandlerNorGuardian::isEarlySlot(slot);
    // A file that is not there is already deleted.
    if (!inList(profileFiles(early), name))
    {
        PersTrace::message("PersSrvDBG: deleteClientProfile: no file %s", name.getBuffer());
        return;
    }
    CPersConfiguration const* const config = CPersServiceImpl::getConfiguration();
    if (config == nullptr)
    {
        mSuccess = false;
        return;
    }
    CZyString const& dir = early ? config->getEarlyDirectory() : config->getNormalDirectory();
    deletePath(CZyString((CZyPath(dir) / name.getBuffer()).c_str()));
}

void CProcessDeleteProfile::deleteClientsProfileInList(bool early, TZyVector<CZyString> const& names)
{
    PersTrace::message("PersSrvDBG: deleteClientsProfileInList (%s, files: %d)", early ? "Early" : "Normal",
                       static_cast<int>(names.size()));
    CPersConfiguration const* const config = CPersServiceImpl::getConfiguration();
    if (config == nullptr)
    {
        mSuccess = false;
        return;
    }
    CZyPath const dir(early ? config->getEarlyDirectory() : config->getNormalDirectory());
    for (CZyString const& name : names)
        deletePath(CZyString((dir / name.getBuffer()).c_str()));
}

void CProcessDeleteProfile::handleActiveProfileDelete()
{
    PersTrace::message("PersSrvDBG: handleActiveProfileDelete");
    CPersClientList* const list = CPersServiceImpl::getClientList();
    if (!clients.empty())
    {
        for (DSYSPersistency::PersistencyLogin const& login : clients)
        {
            SPersClientKey const key = keyOf(login);
            CPersClient* client = list != nullptr ? list->find(key) : nullptr;
            // A client of a refused name has no files: its names fail the request.
            if (client != nullptr && CIoHandlerNorGuardian::fileName(key, mMask.first()).isEmpty())
                client = nullptr;
            if (client != nullptr)
            {
                eraseAndDelete(*client);
                continue;
            }
            deleteFilesOf(key);
        }
        return;
    }
    for (bool early : {true, false})
    {
        if (!touchesArea(early))
            continue;
        mFiles = profileFiles(early);
        PersTrace::message("PersSrvDBG: No of files for %s data is %d", early ? "Early" : "Normal",
                           static_cast<int>(mFiles.size()));
        deleteUnregisteredClients(early, mFiles);
        mFiles.clear();
    }
    deleteRegisteredClients();
}

void CProcessDeleteProfile::deleteUnregisteredClients(bool early, TZyVector<CZyString> const& names)
{
    PersTrace::message("PersSrvDBG: deleteUnregisteredClients");
    std::set<std::string> connected;
    CPersClientList const* const list = CPersServiceImpl::getClientList();
    int position = 0;
    while (CPersClient const* c = list != nullptr ? list->next(position, true) : nullptr)
        connected.insert(std::string(c->applicationName().getBuffer()) + c->interfaceName().getBuffer());
    TZyVector<CZyString> others;
    for (CZyString const& name : names)
    {
        std::string const leaf = name.getBuffer();
        std::size_t const first = leaf.find('_');
        std::string part = first == std::string::npos ? std::string() : leaf.substr(first + 1);
        std::size_t const last = part.rfind('_');
        if (last != std::string::npos)
            part.resize(last);
        if (connected.count(part) == 0u)
            others.push_back(name);
    }
    if (!others.empty())
        deleteClientsProfileInList(early, others);
}

void CProcessDeleteProfile::deleteRegisteredClients()
{
    PersTrace::message("PersSrvDBG: deleteRegisteredClients");
    CPersClientList* const list = CPersServiceImpl::getClientList();
    int position = 0;
    while (CPersClient* c = list != nullptr ? list->next(position, true) : nullptr)
        eraseAndDelete(*c);
}

void CProcessDeleteProfile::eraseAndDelete(CPersClient& client)
{
    for (int slot = mMask.first(); slot >= 0; slot = mMask.nextBelow(slot))
    {
        CIoHandler* const handler = client.handler(slot);
        if (handler == nullptr)
            continue;
        tZyUInt32 const token = handler->lock();
        CIoSpace* const space = handler->getSpace(token);
        if (space != nullptr)
            space->eraseAll(2);
        handler->unlock(token);
    }
    TZyVector<ZyTrackedRef> handlers;
    client.collect(handlers, mMask, nullptr);
    if (handlers.empty())
        client.collect(handlers, mMask, CPersServiceImpl::getGuardianHolder());
    IoGate* const io = CPersServiceImpl::getIoGate();
    if (io == nullptr)
    {
        mSuccess = false;
        return;
    }
    io->doIoDelete(&client, handlers, ProcessCallBack(this, &CProcessDeleteProfile::doPostProcessing), CZyString(),
                   fileTable());
}

void CProcessDeleteProfile::deletePath(CZyString const& path)
{
    IoGate* const io = CPersServiceImpl::getIoGate();
    if (io == nullptr)
    {
        mSuccess = false;
        return;
    }
    io->doIoDelete(nullptr, TZyVector<ZyTrackedRef>(), ProcessCallBack(this, &CProcessDeleteProfile::doPostProcessing),
                   path, fileTable());
}

TZyVector<CZyString> CProcessDeleteProfile::profileFiles(bool early) const
{
    TZyVector<CZyString> names;
    CIoHandlerNorGuardian* const table = fileTable();
    if (table != nullptr)
        table->listProfileFiles(early, profile, names);
    return names;
}

void CProcessDeleteProfile::doPostProcessing(CPersClient* client, bool success)
{
    IoGate const* const io = CPersServiceImpl::getIoGate();
    int const pending = io != nullptr ? io->pendingDeletes(this) : 0;
    PersTrace::message("PersSrvDBG: doPostProcessing (I/O deletes %d)", pending);
    mSuccess = mSuccess && success;
    CIntfGate* const gate = CPersServiceImpl::getIntfGate();
    if (client != nullptr && client->hasSessions() && gate != nullptr && profile == gate->getProfile())
    {
        // The client sees its data of the profile gone.
        DSYSPersistency::tPacks packs;
        CIntfGate::exportPacks(packs, *client, mMask, 2);
        gate->sendData2Client(packs, client, mMask, static_cast<int>(CPersServiceImpl::getSignalCounter()), -1, false);
    }
    if (pending != 0)
        return;
    if (gate != nullptr)
        gate->respond2DeleteProfile(mRequestId, mSuccess);
    done(mSuccess);
}

void CProcessDeleteProfile::onTimeOut()
{
    IoGate* const io = CPersServiceImpl::getIoGate();
    if (io != nullptr)
        io->cancelDeletes(this);
    // The admin client waits for its answer: it gets the failure.
    answerFailure();
    CRequestProcess::onTimeOut();
}
