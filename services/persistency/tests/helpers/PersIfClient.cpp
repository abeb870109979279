// A framework process with clients of "Persistency.DSYSPersistency" and
// "Persistency.DSYSPersistencyAdmin" in its service thread. Prints "ready",
// then what its clients see; stdin: "login R APP IF", "store OPID N",
// "flush ID", "unknown ID" (a request of an id the interface lacks),
// "store-short OPID N" (a store whose vector count promises N packs that
// never follow), "notify-profile", the other requests of both interfaces
// by their stub names (see command), the requests of the factory-settings
// interface ("requestSetFactorySettings SCOPE N", "requestGetFactorySettings
// SCOPE N", "requestResetToFactorySettings N", "requestResetToDefaultSettings
// N" with N records or keys), "quit". A login also subscribes the data and
// signal notifications of its registration.
#include <interfaces/DSYSPersistencyAdminClientBase.hpp>
#include <interfaces/DSYSPersistencyClientBase.hpp>
#include <interfaces/DSYSPersistencyEvents.hpp>
#include <interfaces/DSYSPersistencyFscClientBase.hpp>

#include "PersProcess.hpp"

#include <testkit/FrameworkProcess.hpp>
#include <transport/ZyDSIOStream.hpp>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

namespace
{
unsigned short const kSender = 1, kService = 3;

void say(std::string const& line)
{
    persSay(line);
}

class CPersUser : public CDSYSPersistencyClientBase
{
public:
    CPersUser() : CDSYSPersistencyClientBase("Persistency") {}
    void componentConnected(CZyProxyBase&) override { say("client connected"); }
    void componentDisconnected(CZyProxyBase&) override { say("client disconnected"); }
    void responseFlush(tZyInt32 result, tZyInt32 flushId) override
    {
        say("flush " + std::to_string(result) + " " + std::to_string(flushId));
    }
    void requestFlushFailed(ZyServices::ResultType result) override { say("flush failed " + std::to_string(result)); }
    // "data REGISTER-ID OPID SCOPE N id:version:text ..."
    void informationReceiveData(tZyUInt32 operationId, tZyUInt32 scope, DSYSPersistency::tPacks const& packs) override
    {
        std::string line = "data " + std::to_string(getLastSequenceNumber()) + " " + std::to_string(operationId) + " " +
                           std::to_string(scope) + " " + std::to_string(packs.size());
        for (std::size_t i = 0; i < packs.size(); ++i)
        {
            DSYSPersistency::PersistencyPack const& p = packs[i];
            line += " " + std::to_string(p.id) + ":" + std::to_string(p.versionMajor) + "." +
                    std::to_string(p.versionMinor) + "." + std::to_string(p.versionPatch) + ":" + persBytes(p.data);
        }
        say(line);
    }
    void informationReceiveSignal(tZyUInt32 operationId, tZyUInt32 scope, tZyUInt32 signal) override
    {
        say("signal " + std::to_string(getLastSequenceNumber()) + " " + std::to_string(operationId) + " " +
            std::to_string(scope) + " " + std::to_string(signal));
    }
};

class CFscUser : public CDSYSPersistencyFscClientBase
{
public:
    CFscUser() : CDSYSPersistencyFscClientBase("Persistency") {}
    void componentConnected(CZyProxyBase&) override { say("fsc connected"); }
    void componentDisconnected(CZyProxyBase&) override { say("fsc disconnected"); }
    void responseResetToFactorySettings(bool ok) override { say(std::string("resetFactory ") + (ok ? "1" : "0")); }
    void responseSetFactorySettings(bool ok) override { say(std::string("setFactory ") + (ok ? "1" : "0")); }
    void responseResetToDefaultSettings(bool ok) override { say(std::string("resetDefault ") + (ok ? "1" : "0")); }
    // "getFactory N app/itf/scope/profile/id/version/operation/index:text ..."
    void responseGetFactorySettings(DSYSPersistency::tClientData const& items) override
    {
        std::string line = "getFactory " + std::to_string(items.size());
        for (std::size_t i = 0; i < items.size(); ++i)
        {
            DSYSPersistency::PersistencyClientData const& r = items[i];
            line += std::string(" ") + r.applicationName.getBuffer() + "/" + r.interfaceName.getBuffer() + "/" +
                    std::to_string(r.scope) + "/" + std::to_string(r.profile) + "/" + std::to_string(r.id) + "/" +
                    std::to_string(r.version) + "/" + std::to_string(r.operation) + "/" + std::to_string(r.index) +
                    ":" + persBytes(r.data);
        }
        say(line);
    }
    void requestGetFactorySettingsFailed(ZyServices::ResultType result) override
    {
        say("getFactory failed " + std::to_string(result));
    }
};

class CAdminUser : public CDSYSPersistencyAdminClientBase
{
public:
    CAdminUser() : CDSYSPersistencyAdminClientBase("Persistency") {}
    void componentConnected(CZyProxyBase&) override { say("admin connected"); }
    void componentDisconnected(CZyProxyBase&) override { say("admin disconnected"); }
    void onProfileUpdate(tZyUInt8 const& value, ZyServices::DataStateType const& state) override
    {
        say("profile " + std::to_string(value) + " state " + std::to_string(state));
    }
};

// Packs "p0".."pN-1" of ids 0..N-1.
DSYSPersistency::tPacks makePacks(int n)
{
    DSYSPersistency::tPacks packs;
    for (int i = 0; i < n; ++i)
    {
        std::string const text = "p" + std::to_string(i);
        CZyBuffer const data = persBuffer(text);
        packs.push_back(DSYSPersistency::PersistencyPack(static_cast<tZyUInt32>(i), 4, 1, 0, 0, 0, 0, data));
    }
    return packs;
}

// Keys "K0/J0" of scope 4, profile 0 and id 100 .. "KN-1/JN-1" of id 100+N-1.
DSYSPersistency::tClientKeys makeKeys(int n)
{
    DSYSPersistency::tClientKeys keys;
    for (int i = 0; i < n; ++i)
        keys.push_back(DSYSPersistency::PersistencyClientKey(CZyString(("K" + std::to_string(i)).c_str()),
                                                             CZyString(("J" + std::to_string(i)).c_str()), 4, 0,
                                                             static_cast<tZyUInt32>(100 + i)));
    return keys;
}

// Records of client "R/If", scope 4, profile 255, ids 20.., version 3,
// operation 0, text "r0"...
DSYSPersistency::tClientData makeRecords(int n)
{
    DSYSPersistency::tClientData records;
    for (int i = 0; i < n; ++i)
    {
        std::string const text = "r" + std::to_string(i);
        CZyBuffer const data = persBuffer(text);
        records.push_back(
            DSYSPersistency::PersistencyClientData("R", "If", 4, 255, static_cast<tZyUInt32>(20 + i), 3, 0, 0, data));
    }
    return records;
}

// Logins "A0/I0".."AN-1/IN-1".
DSYSPersistency::tLogins makeLogins(int n)
{
    DSYSPersistency::tLogins logins;
    for (int i = 0; i < n; ++i)
        logins.push_back(DSYSPersistency::PersistencyLogin(CZyString(("A" + std::to_string(i)).c_str()),
                                                           CZyString(("I" + std::to_string(i)).c_str())));
    return logins;
}

// The operation id of a store that the serialiser below cuts short.
tZyUInt32 const kShortStore = 0xBAD0u;

// The generated serialiser, except for a store of kShortStore: its header,
// ids and vector count, but none of the packs the count promises.
void serializeRequest(CZyDSIOStream& stream, CZyIPCEvent const& event)
{
    CDSYSPersistencyRequestEvent const* const typed =
        runtime_cast<CDSYSPersistencyRequestEvent>(const_cast<CZyIPCEvent*>(&event));
    if (typed != nullptr &&
        typed->mRecord.mUpdateId == static_cast<tZyInt32>(DSYSPersistency::UPD_ID_requestStoreData) &&
        typed->mRecord.mStoreData.operationId == kShortStore)
    {
        typed->CZyServiceRequestEvent::writeToStream(stream, false);
        stream.write(typed->mRecord.mStoreData.operationId);
        stream.write(typed->mRecord.mStoreData.scope);
        stream.write(static_cast<tZyUInt32>(typed->mRecord.mStoreData.packs.size()));
        return;
    }
    DSYSPersistency::serializeRequestEventDSI(stream, event);
}

std::unique_ptr<CPersUser> sUser;
std::unique_ptr<CAdminUser> sAdmin;
std::unique_ptr<CFscUser> sFsc;

void command(std::string const& line)
{
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "start")
    {
        sUser.reset(new CPersUser());
        sAdmin.reset(new CAdminUser());
        sFsc.reset(new CFscUser());
    }
    else if (verb == "login")
    {
        int id = 0;
        std::string app, itf;
        in >> id >> app >> itf;
        sUser->getProxy()->registerLogin(id, CZyString(app.c_str()), CZyString(itf.c_str()));
        sUser->notifyOn(DSYSPersistency::UPD_ID_informationReceiveData, true, id);
        sUser->notifyOn(DSYSPersistency::UPD_ID_informationReceiveSignal, true, id);
    }
    else if (verb == "store")
    {
        tZyUInt32 operationId = 0;
        int n = 0;
        in >> operationId >> n;
        sUser->getProxy()->requestStoreData(operationId, 4, makePacks(n));
    }
    else if (verb == "store-short")
    {
        int n = 0;
        in >> n;
        sUser->getProxy()->requestStoreData(kShortStore, 4, makePacks(n));
    }
    else if (verb == "registerLoginWithRelease")
    {
        int id = 0;
        std::string app, itf;
        in >> id >> app >> itf;
        sUser->getProxy()->registerLoginWithRelease(id, CZyString(app.c_str()), CZyString(itf.c_str()));
    }
    else if (verb == "unregisterLogin" || verb == "unregisterLoginWithRelease")
    {
        int id = 0;
        in >> id;
        if (verb == "unregisterLogin")
            sUser->getProxy()->unregisterLogin(id);
        else
            sUser->getProxy()->unregisterLoginWithRelease(id);
    }
    else if (verb == "requestOpenExtraProfile" || verb == "requestExportProfile")
    {
        tZyUInt32 operationId = 0;
        unsigned profile = 0;
        in >> operationId >> profile;
        int const sent =
            verb == "requestOpenExtraProfile"
                ? sUser->getProxy()->requestOpenExtraProfile(*sUser, operationId, static_cast<tZyUInt8>(profile))
                : sUser->getProxy()->requestExportProfile(*sUser, operationId, static_cast<tZyUInt8>(profile));
        if (sent < 0)
            say(verb + " not sent");
    }
    else if (verb == "requestCloseExtraProfile")
    {
        tZyUInt32 operationId = 0;
        tZyInt32 scope = 0;
        int n = 0;
        in >> operationId >> scope >> n;
        sUser->getProxy()->requestCloseExtraProfile(operationId, scope, makePacks(n));
    }
    else if (verb == "requestImportProfile")
    {
        tZyUInt32 operationId = 0;
        tZyInt32 scope = 0;
        int n = 0;
        unsigned profile = 0;
        in >> operationId >> scope >> n >> profile;
        sUser->getProxy()->requestImportProfile(operationId, scope, makePacks(n), static_cast<tZyUInt8>(profile));
    }
    else if (verb == "requestSetState")
    {
        tZyInt32 state = 0;
        in >> state;
        if (sAdmin->getProxy()->requestSetState(*sAdmin, state) < 0)
            say(verb + " not sent");
    }
    else if (verb == "requestSetProfile")
    {
        unsigned profile = 0;
        in >> profile;
        if (sAdmin->getProxy()->requestSetProfile(*sAdmin, static_cast<tZyUInt8>(profile)) < 0)
            say(verb + " not sent");
    }
    else if (verb == "requestCopyProfile")
    {
        unsigned from = 0, to = 0;
        in >> from >> to;
        if (sAdmin->getProxy()->requestCopyProfile(*sAdmin, static_cast<tZyUInt8>(from), static_cast<tZyUInt8>(to)) < 0)
            say(verb + " not sent");
    }
    else if (verb == "requestSignal")
    {
        tZyInt32 scope = 0, signal = 0;
        int n = 0;
        in >> scope >> signal >> n;
        if (sAdmin->getProxy()->requestSignal(*sAdmin, scope, signal, makeLogins(n)) < 0)
            say(verb + " not sent");
    }
    else if (verb == "requestDeleteProfiles")
    {
        int n = 0;
        tZyInt32 scope = 0;
        unsigned profile = 0;
        in >> n >> scope >> profile;
        if (sAdmin->getProxy()->requestDeleteProfiles(*sAdmin, makeLogins(n), scope, static_cast<tZyUInt8>(profile)) <
            0)
            say(verb + " not sent");
    }
    else if (verb == "requestSetFactorySettings" || verb == "requestGetFactorySettings")
    {
        tZyInt32 scope = 0;
        int n = 0;
        in >> scope >> n;
        int const sent = verb == "requestSetFactorySettings"
                             ? sFsc->getProxy()->requestSetFactorySettings(*sFsc, scope, makeRecords(n))
                             : sFsc->getProxy()->requestGetFactorySettings(*sFsc, scope, makeKeys(n));
        if (sent < 0)
            say(verb + " not sent");
    }
    else if (verb == "requestResetToFactorySettings" || verb == "requestResetToDefaultSettings")
    {
        int n = 0;
        in >> n;
        int const sent = verb == "requestResetToFactorySettings"
                             ? sFsc->getProxy()->requestResetToFactorySettings(*sFsc, makeKeys(n))
                             : sFsc->getProxy()->requestResetToDefaultSettings(*sFsc, makeKeys(n));
        if (sent < 0)
            say(verb + " not sent");
    }
    else if (verb == "flush")
    {
        tZyUInt32 id = 0;
        in >> id;
        if (sUser->getProxy()->requestFlush(*sUser, 1, id, 4) < 0)
            say("flush not sent");
    }
    else if (verb == "unknown")
    {
        // An update id the interface does not have, with a payload of a store.
        tZyUInt32 id = 0;
        in >> id;
        CDSYSPersistencyProxy& proxy = *sUser->getProxy();
        CDSYSPersistencyRequestEvent* const event =
            proxy.createRequestEvent(static_cast<DSYSPersistency::UpdateIdEnum>(id));
        event->mRecord.mUpdateId = static_cast<tZyInt32>(id);
        event->setRequestSequenceNumber(0);
        proxy.sendRequestEvent(event);
    }
    else if (verb == "notify-profile")
        sAdmin->notifyOn(DSYSPersistencyAdmin::UPD_ID_Profile, true);
    else
        say("unknown command " + verb);
}
} // namespace

int main(int argc, char** argv)
{
    int const argsDone = persFrameworkArgs(argc, argv);
    if (argsDone >= 0)
        return argsDone;
    char const* const client = "Persistency.DSYSPersistency";
    char const* const admin = "Persistency.DSYSPersistencyAdmin";
    char const* const fsc = "Persistency.DSYSPersistencyFsc";
    CZyComponentRegistry::CZyEntry const entries[] = {
        {client, CZyComponentAddress(kSender, 1), -1, false, true, 2, 4, true, true, false, false},
        {admin, CZyComponentAddress(kSender, 2), -1, false, true, 2, 1, true, true, false, false},
        {fsc, CZyComponentAddress(kSender, 3), -1, false, true, 1, 0, true, true, false, false}};
    SZyDSIImportEntry imports[] = {
        SZyDSIImportEntry(client, 1, 2, 4, &DSYSPersistency::deserializeResponseEventDSI, &serializeRequest),
        SZyDSIImportEntry(admin, 2, 2, 1, &DSYSPersistencyAdmin::deserializeResponseEventDSI,
                          &DSYSPersistencyAdmin::serializeRequestEventDSI),
        SZyDSIImportEntry(fsc, 3, 1, 0, &DSYSPersistencyFsc::deserializeResponseEventDSI,
                          &DSYSPersistencyFsc::serializeRequestEventDSI)};
    ZyApplication::SZyDSIConfig dsi = {nullptr, 0u, imports, 3u, kSender};
    CZyComponentMux::tCreator const creators[] = {nullptr};

    return persRunLineProcess(
        "PersIfClient", "ClientThread", kSender, kService, creators, 1, CZyComponentRegistry(entries, 3), dsi,
        [](std::string const& line) { command(line); },
        []
        {
            sUser.reset();
            sAdmin.reset();
            sFsc.reset();
        });
}
