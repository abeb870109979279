// A framework process with clients of "Persistency.DSYSPersistency" and
// "Persistency.DSYSPersistencyAdmin" in its service thread. Prints "ready",
// then what its clients see; stdin: "login R APP IF", "store OPID N",
// "flush ID", "unknown ID" (a request of an id the interface lacks),
// "notify-profile", "quit".
#include <interfaces/DSYSPersistencyAdminClientBase.hpp>
#include <interfaces/DSYSPersistencyClientBase.hpp>

#include "PersHelper.hpp"

#include <testkit/FrameworkProcess.hpp>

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
    void informationReceiveData(tZyUInt32 operationId, tZyUInt32 scope, DSYSPersistency::tPacks const& packs) override
    {
        say("data " + std::to_string(operationId) + " " + std::to_string(scope) + " " + std::to_string(packs.size()));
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

std::unique_ptr<CPersUser> sUser;
std::unique_ptr<CAdminUser> sAdmin;

void command(std::string const& line)
{
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "start")
    {
        sUser.reset(new CPersUser());
        sAdmin.reset(new CAdminUser());
    }
    else if (verb == "login")
    {
        int id = 0;
        std::string app, itf;
        in >> id >> app >> itf;
        sUser->getProxy()->registerLogin(id, CZyString(app.c_str()), CZyString(itf.c_str()));
    }
    else if (verb == "store")
    {
        tZyUInt32 operationId = 0;
        int n = 0;
        in >> operationId >> n;
        DSYSPersistency::tPacks packs;
        for (int i = 0; i < n; ++i)
        {
            std::string const text = "p" + std::to_string(i);
            CZyBuffer data(static_cast<unsigned int>(text.size()));
            data.copyTo(text.data(), static_cast<unsigned int>(text.size()), 0);
            packs.push_back(DSYSPersistency::PersistencyPack(static_cast<tZyUInt32>(i), 4, 1, 0, 0, 0, 0, data));
        }
        sUser->getProxy()->requestStoreData(operationId, 4, packs);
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
    CZyComponentRegistry::CZyEntry const entries[] = {
        {client, CZyComponentAddress(kSender, 1), -1, false, true, 2, 4, true, true, false, false},
        {admin, CZyComponentAddress(kSender, 2), -1, false, true, 2, 1, true, true, false, false}};
    SZyDSIImportEntry imports[] = {SZyDSIImportEntry(client, 1, 2, 4, &DSYSPersistency::deserializeResponseEventDSI,
                                                     &DSYSPersistency::serializeRequestEventDSI),
                                   SZyDSIImportEntry(admin, 2, 2, 1, &DSYSPersistencyAdmin::deserializeResponseEventDSI,
                                                     &DSYSPersistencyAdmin::serializeRequestEventDSI)};
    ZyApplication::SZyDSIConfig dsi = {nullptr, 0u, imports, 2u, kSender};
    CZyComponentMux::tCreator const creators[] = {nullptr};

    fwtest::SProcessSetup setup;
    setup.processName = "PersIfClient";
    setup.rows = {{"MainThread", 0, fwtest::defaultParam(), ""},
                  {"DSISend", kSender, fwtest::defaultParam(), ""},
                  {"DSIReceive", 2, fwtest::defaultParam(), ""},
                  {"ClientThread", kService, fwtest::defaultParam(), ""}};
    setup.serviceThreads = {{"ClientThread", creators, 1}};
    setup.registry = CZyComponentRegistry(entries, 2);
    setup.dsi = &dsi;
    fwtest::CFrameworkProcess process(setup);
    if (!process.start())
        return process.stop() == 0 ? 1 : 255;
    say("ready");
    std::string line;
    while (std::getline(std::cin, line) && line != "quit")
        fwtest::runInThread(kService, [&line] { command(line); });
    fwtest::runInThread(kService,
                        []
                        {
                            sUser.reset();
                            sAdmin.reset();
                        });
    int const rc = process.stop();
    say("exit " + std::to_string(rc));
    return rc == 0 ? 0 : 1;
}
