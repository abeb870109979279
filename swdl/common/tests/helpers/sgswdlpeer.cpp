// A framework process on either side of SGSwdl, role
// "ZySWDLDeviceController.SGSwdl":
//   swdl_common_sgswdlpeer --serve   the stub (exported); holds every answer
//   swdl_common_sgswdlpeer --call    a client (imported)
// Prints "ready" once started (the export registered). Stub lines: "srv
// <request> ..." for every request reaching the implementation, "srv
// register <session>", "srv unregister <session>". Stub commands: "answer
// NAME" (responseDataObjectCreated with that name), "status NAME"
// (informationCurrentObjectStatus to every session), "error ID" (hex).
// Client commands: "create NAME", "createActivate NAME", "activate N",
// "delete N", "initialize", "register N" (register id N, subscribing the
// status in it), "unregister N", "version"; client lines: "cli connected",
// "cli created NAME", "cli status NAME", "cli failed REQUEST RESULT", "cli
// invalid ID", "cli version M.m.p". Every command ends with "done".
#include <interfaces/SGSwdlClientBase.hpp>
#include <interfaces/SGSwdlDSIForms.hpp>
#include <interfaces/SGSwdlEvents.hpp>
#include <interfaces/SGSwdlStub.hpp>

#include <testkit/FrameworkProcess.hpp>
#include <testkit/ReadyOutput.hpp>

#include <model/ZyComponent.hpp>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using fwtest::say;

unsigned short const kSender = 1, kService = 3, kClient = 4;
char const* const kRole = "ZySWDLDeviceController";

std::string textOf(CZyString const& s)
{
    return std::string(s.getBuffer(), s.getByteLength());
}

SGSwdl::DataObjectInfo infoNamed(std::string const& name)
{
    SGSwdl::DataObjectInfo info;
    info.objectId = 1;
    info.name = name.c_str();
    return info;
}

class CPeerStub : public CSGSwdlStub
{
public:
    void requestInitialize() override { say("srv initialize"); }
    void requestCreateDataObject(SGSwdl::DataObject const& o) override { say("srv create " + textOf(o.name)); }
    void requestDeleteDataObject(tZyUInt32 id) override { say("srv delete " + std::to_string(id)); }
    void requestActivateDataObject(tZyUInt32 id) override { say("srv activate " + std::to_string(id)); }
    void requestWriteDataBlock(SGSwdl::DataBlock const& b) override { say("srv block " + std::to_string(b.objectId)); }
    void requestCreateAndActivateDataObject(SGSwdl::DataObject const& o) override
    {
        say("srv createActivate " + textOf(o.name));
    }
    void registerCurrentObjectStatus(SGSwdl::DataObjectInfo const&) override
    {
        mSessions.insert(getCurrentSession());
        say("srv register " + std::to_string(getCurrentSession()));
    }
    void unregisterCurrentObjectStatus(int sessionId) override
    {
        mSessions.erase(sessionId);
        say("srv unregister " + std::to_string(sessionId));
    }
    std::set<int> mSessions;
};

class CPeerComponent : public CZyComponent
{
public:
    CPeerComponent() { sStub.store(&stub); }
    ~CPeerComponent() override { sStub.store(nullptr); }
    static CZyComponent* create() { return new CPeerComponent; }
    CPeerStub stub;
    static inline std::atomic<CPeerStub*> sStub{nullptr};
};

class CPeerClient : public CSGSwdlClientBase
{
public:
    CPeerClient() : CSGSwdlClientBase(kRole) {}
    void componentConnected(CZyProxyBase&) override { say("cli connected"); }
    void componentDisconnected(CZyProxyBase&) override { say("cli disconnected"); }
    void responseDataObjectCreated(SGSwdl::DataObjectInfo const& info) override
    {
        say("cli created " + textOf(info.name));
    }
    void informationCurrentObjectStatus(SGSwdl::DataObjectInfo const& info) override
    {
        say("cli status " + textOf(info.name) + " " + std::to_string(getLastSequenceNumber()));
    }
    void responseInvalid(SGSwdl::UpdateIdEnum id) override { say("cli invalid " + hex(id)); }
    void failed(char const* request, ZyServices::ResultType r)
    {
        say(std::string("cli failed ") + request + " " + std::to_string(r));
    }
    void requestInitializeFailed(ZyServices::ResultType r) override { failed("initialize", r); }
    void requestCreateDataObjectFailed(ZyServices::ResultType r) override { failed("create", r); }
    void requestDeleteDataObjectFailed(ZyServices::ResultType r) override { failed("delete", r); }
    void requestActivateDataObjectFailed(ZyServices::ResultType r) override { failed("activate", r); }
    void requestWriteDataBlockFailed(ZyServices::ResultType r) override { failed("block", r); }
    void requestCreateAndActivateDataObjectFailed(ZyServices::ResultType r) override { failed("createActivate", r); }
    void registerCurrentObjectStatusFailed(ZyServices::ResultType r) override { failed("register", r); }
    void unregisterCurrentObjectStatusFailed(ZyServices::ResultType r) override { failed("unregister", r); }
    void processEvent(CSGSwdlNotificationEvent const& n) override
    {
        if (n.mNotification.mUpdateId == SGSwdl::UPD_ID_implVersion)
        {
            CZyVersion const v = mpProxy->getImplVersion();
            say("cli version " + std::to_string(v.getMajor()) + "." + std::to_string(v.getMinor()) + "." +
                std::to_string(v.getPatch()));
            return;
        }
        CSGSwdlClientBase::processEvent(n);
    }
    static std::string hex(tZyUInt32 v)
    {
        char b[16];
        std::snprintf(b, sizeof b, "%x", v);
        return b;
    }
};
std::unique_ptr<CPeerClient> sClient;

void stubCommand(std::string const& verb, std::istringstream& in)
{
    CPeerStub* const stub = CPeerComponent::sStub.load();
    if (stub == nullptr)
    {
        say("no stub");
        return;
    }
    std::string a;
    if (verb == "answer")
    {
        in >> a;
        stub->responseDataObjectCreated(infoNamed(a));
    }
    else if (verb == "status")
    {
        in >> a;
        for (int session : stub->mSessions)
        {
            stub->addActiveSession(session);
        }
        stub->informationCurrentObjectStatus(infoNamed(a));
        stub->clearActiveSessions();
    }
    else if (verb == "error")
    {
        unsigned long id = 0;
        in >> std::hex >> id;
        stub->error(static_cast<SGSwdl::UpdateIdEnum>(id));
    }
}

void clientCommand(std::string const& verb, std::istringstream& in)
{
    CSGSwdlProxy* const proxy = sClient ? sClient->getProxy() : nullptr;
    if (proxy == nullptr)
    {
        say("no client");
        return;
    }
    std::string a;
    int n = 0;
    SGSwdl::DataObject object;
    if (verb == "create" || verb == "createActivate")
    {
        in >> a;
        object.name = a.c_str();
        object.type = 2;
        int const sequence = verb == "create" ? proxy->requestCreateDataObject(*sClient, object)
                                              : proxy->requestCreateAndActivateDataObject(*sClient, object);
        if (sequence < 0)
        {
            say("cli not sent");
        }
    }
    else if (verb == "activate" && (in >> n))
    {
        proxy->requestActivateDataObject(*sClient, static_cast<tZyUInt32>(n));
    }
    else if (verb == "delete" && (in >> n))
    {
        proxy->requestDeleteDataObject(static_cast<tZyUInt32>(n));
    }
    else if (verb == "initialize")
    {
        proxy->requestInitialize();
    }
    else if (verb == "register" && (in >> n))
    {
        proxy->registerCurrentObjectStatus(n, SGSwdl::DataObjectInfo());
        sClient->notifyOn(SGSwdl::UPD_ID_informationCurrentObjectStatus, true, n);
    }
    else if (verb == "unregister" && (in >> n))
    {
        proxy->unregisterCurrentObjectStatus(n);
    }
    else if (verb == "version")
    {
        sClient->notifyOn(SGSwdl::UPD_ID_implVersion, true);
    }
}
} // namespace

int main(int argc, char** argv)
{
    bool serve = false;
    int const exitCode = fwtest::parseServeOrCall(argc, argv, serve);
    if (exitCode >= 0)
        return exitCode;
    std::string const name = std::string(kRole) + ".SGSwdl";
    std::vector<CZyComponentRegistry::CZyEntry> entries;
    std::vector<SZyDSIExportEntry> exports;
    std::vector<SZyDSIImportEntry> imports;
    std::vector<CZyComponentMux::tCreator> creators{nullptr};
    if (serve)
    {
        creators.push_back(&CPeerComponent::create);
        entries.push_back({name.c_str(), CZyComponentAddress(kService, 1), 1, true, false, SGSwdl::MAJOR_VERSION,
                           SGSwdl::MINOR_VERSION, true, true, false, false});
        exports.push_back(SZyDSIExportEntry{name.c_str(), CZyComponentAddress(kService, 1), SGSwdl::MAJOR_VERSION,
                                            SGSwdl::MINOR_VERSION, &SGSwdl::deserializeRequestEventDSI,
                                            &SGSwdl::serializeResponseEventDSI, name.c_str(), true});
    }
    else
    {
        entries.push_back({name.c_str(), CZyComponentAddress(kSender, 1), -1, false, true, SGSwdl::MAJOR_VERSION,
                           SGSwdl::MINOR_VERSION, true, true, false, false});
        imports.push_back(SZyDSIImportEntry(name.c_str(), 1, SGSwdl::MAJOR_VERSION, SGSwdl::MINOR_VERSION,
                                            &SGSwdl::deserializeResponseEventDSI, &SGSwdl::serializeRequestEventDSI));
    }
    ZyApplication::SZyDSIConfig dsi = {exports.data(), static_cast<unsigned>(exports.size()), imports.data(),
                                       static_cast<unsigned>(imports.size()), kSender};
    CZyComponentMux::tCreator const none[] = {nullptr};
    fwtest::SProcessSetup setup;
    setup.processName = "sgswdlpeer";
    setup.rows = {{"MainThread", 0, fwtest::defaultParam(), ""},
                  {"DSISend", kSender, fwtest::defaultParam(), ""},
                  {"DSIReceive", 2, fwtest::defaultParam(), ""},
                  {"SwdlThread", kService, fwtest::defaultParam(), ""},
                  {"ClientThread", kClient, fwtest::defaultParam(), ""}};
    setup.serviceThreads = {{"SwdlThread", creators.data(), static_cast<int>(creators.size())},
                            {"ClientThread", none, 1}};
    setup.registry = CZyComponentRegistry(entries.data(), static_cast<int>(entries.size()));
    setup.dsi = &dsi;
    fwtest::CFrameworkProcess process(setup);
    if (!process.start())
        return process.stop() == 0 ? 1 : 255;
    if (serve)
        fwtest::waitExportsRegistered(20000);
    else
        fwtest::runInThread(kClient, [] { sClient.reset(new CPeerClient()); });
    fwtest::sayReady();
    std::string line;
    while (std::getline(std::cin, line) && line != "quit")
    {
        fwtest::runInThread(serve ? kService : kClient,
                            [&line, serve]
                            {
                                std::istringstream in(line);
                                std::string verb;
                                in >> verb;
                                if (serve)
                                    stubCommand(verb, in);
                                else
                                    clientCommand(verb, in);
                                say("done " + verb);
                            });
    }
    fwtest::runInThread(kClient, [] { sClient.reset(); });
    int const rc = process.stop();
    return rc == 0 ? 0 : 1;
}
