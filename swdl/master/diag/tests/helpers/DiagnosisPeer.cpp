// A framework process that serves DSYSSwdlDiagnosis ("SwdlControlRoot.
// DSYSSwdlDiagnosis", exported) with --serve, or calls it (imported) with
// --call. Prints "ready" once started (a server: once its export is
// registered). Every request reaching the stub prints "srv <request id>
// <values>" and stays pending; answers reaching the client print "cli ...".
// Commands on stdin, one a line:
//   server: "answer ID SESSION RESULT [BYTE...]" (the response of request ID),
//           "status N", "bytes N" (the attributes), "error HEXID" (sendError);
//           each ends with "srv done VERB"
//   client: "req ID SESSION [VALUES...]" (request ID with its values),
//           "notify HEXID" / "unnotify HEXID"
//   both:   "quit"
#include <interfaces/DSYSSwdlDiagnosisClientBase.hpp>
#include <interfaces/DSYSSwdlDiagnosisDSIForms.hpp>
#include <interfaces/DSYSSwdlDiagnosisEvents.hpp>
#include <interfaces/DSYSSwdlDiagnosisStub.hpp>

#include <testkit/FrameworkProcess.hpp>
#include <testkit/ReadyOutput.hpp>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using fwtest::say;
using namespace DSYSSwdlDiagnosis;

unsigned short const kSender = 1, kService = 3;

std::string hexOf(tZyUInt32 v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(v));
    return text;
}

std::string bytesOf(CZyBuffer const& b)
{
    return std::string(reinterpret_cast<char const*>(b.getData()), b.getSize());
}

CZyBuffer bufferOf(std::string const& t)
{
    CZyBuffer b(static_cast<unsigned>(t.size()));
    if (!t.empty())
    {
        b.copyTo(t.data(), static_cast<unsigned>(t.size()), 0);
    }
    return b;
}

class CStub : public CDSYSSwdlDiagnosisStub
{
public:
    void requestStartProgSession(tZyUInt8 session) override { say("srv 2 " + std::to_string(session)); }
    void requestStartEraseMemory(SEraseMemory const& e) override
    {
        say("srv 0 " + std::to_string(e.sessionId) + " " + std::to_string(e.eraseValue));
    }
    void requestStartDownload(SDownload const& d) override
    {
        say("srv 4 " + std::to_string(d.sessionId) + " " + std::to_string(d.address) + " " + std::to_string(d.size) +
            " " + std::to_string(d.trailingValue));
    }
    void requestStartFlashBlock(tZyUInt8 session, tZyUInt8 offset, CZyBuffer const& data) override
    {
        say("srv 1 " + std::to_string(session) + " " + std::to_string(offset) + " " + bytesOf(data));
    }
    void requestSignalTransferDataExit(tZyUInt8 session) override { say("srv 5 " + std::to_string(session)); }
    void requestCheckMemory(tZyUInt8 session, CZyBuffer const& signature, tZyUInt32 crc) override
    {
        say("srv 3 " + std::to_string(session) + " " + bytesOf(signature) + " " + std::to_string(crc));
    }
    void requestCheckProgrammingDependencies(tZyUInt8 session) override { say("srv 6 " + std::to_string(session)); }
    void requestCheckProgrammingPreConditions(tZyUInt8 session) override { say("srv 7 " + std::to_string(session)); }
};

typedef fwtest::TServed<CStub> CServed;

class CClient : public CDSYSSwdlDiagnosisClientBase
{
public:
    CClient() : CDSYSSwdlDiagnosisClientBase("SwdlControlRoot") {}
    void componentConnected(CZyProxyBase&) override { say("cli connected"); }
    void componentDisconnected(CZyProxyBase&) override { say("cli disconnected"); }
    void onSWDLStatusUpdate(tZyUInt32 const& v, ZyServices::DataStateType const& s) override
    {
        say("cli status " + std::to_string(v) + " " + std::to_string(s));
    }
    void onProcessedBytesUpdate(tZyUInt32 const& v, ZyServices::DataStateType const& s) override
    {
        say("cli bytes " + std::to_string(v) + " " + std::to_string(s));
    }
    void reply(tZyUInt32 id, SSessionResult const& r)
    {
        say("cli resp " + hexOf(id) + " " + std::to_string(r.sessionId) + " " + std::to_string(r.result));
    }
    void responseStartEraseMemory(SSessionResult const& r) override { reply(UPD_ID_responseStartEraseMemory, r); }
    void responseStartFlashBlock(SSessionResult const& r) override { reply(UPD_ID_responseStartFlashBlock, r); }
    void responseStartProgSession(SSessionResult const& r) override { reply(UPD_ID_responseStartProgSession, r); }
    void responseCheckMemory(SSessionResult const& r) override { reply(UPD_ID_responseCheckMemory, r); }
    void responseStartDownload(SSessionResult const& r) override { reply(UPD_ID_responseStartDownload, r); }
    void responseSignalTransferDataExit(SSessionResult const& r) override
    {
        reply(UPD_ID_responseSignalTransferDataExit, r);
    }
    void responseCheckProgrammingDependencies(SSessionResult const& r) override
    {
        reply(UPD_ID_responseCheckProgrammingDependencies, r);
    }
    void responseCheckProgrammingPreConditions(tZyUInt8 session, tZyUInt32 result,
                                               TZyVector<tZyUInt8> const& conditions) override
    {
        std::string line = "cli resp 80000007 " + std::to_string(session) + " " + std::to_string(result) + " [";
        for (std::size_t i = 0; i < conditions.size(); ++i)
        {
            line += (i == 0 ? "" : " ") + std::to_string(conditions[i]);
        }
        say(line + "]");
    }
    void failed(int id, ZyServices::ResultType r) { say("cli failed " + std::to_string(id) + " " + std::to_string(r)); }
    void requestStartEraseMemoryFailed(ZyServices::ResultType r) override { failed(0, r); }
    void requestStartFlashBlockFailed(ZyServices::ResultType r) override { failed(1, r); }
    void requestStartProgSessionFailed(ZyServices::ResultType r) override { failed(2, r); }
    void requestCheckMemoryFailed(ZyServices::ResultType r) override { failed(3, r); }
    void requestStartDownloadFailed(ZyServices::ResultType r) override { failed(4, r); }
    void requestSignalTransferDataExitFailed(ZyServices::ResultType r) override { failed(5, r); }
    void requestCheckProgrammingDependenciesFailed(ZyServices::ResultType r) override { failed(6, r); }
    void requestCheckProgrammingPreConditionsFailed(ZyServices::ResultType r) override { failed(7, r); }
    void responseInvalid(UpdateIdEnum id) override { say("cli invalid " + hexOf(id)); }
    void processEvent(CDSYSSwdlDiagnosisNotificationEvent const& n) override
    {
        if (n.mNotification.mUpdateId == UPD_ID_implVersion)
        {
            CZyVersion const v = mpProxy->getImplVersion();
            say("cli version " + std::to_string(v.getMajor()) + "." + std::to_string(v.getMinor()) + "." +
                std::to_string(v.getPatch()));
            return;
        }
        CDSYSSwdlDiagnosisClientBase::processEvent(n);
    }
};
std::unique_ptr<CClient> sClient;

void serverCommand(std::string const& verb, std::istringstream& in)
{
    CStub* const stub = CServed::sStub.load();
    if (stub == nullptr)
    {
        say("no stub");
        return;
    }
    if (verb == "answer")
    {
        unsigned id = 0, session = 0, result = 0, b = 0;
        in >> id >> session >> result;
        SSessionResult const r(static_cast<tZyUInt8>(session), result);
        switch (id)
        {
        case 0:
            stub->responseStartEraseMemory(r);
            break;
        case 1:
            stub->responseStartFlashBlock(r);
            break;
        case 2:
            stub->responseStartProgSession(r);
            break;
        case 3:
            stub->responseCheckMemory(r);
            break;
        case 4:
            stub->responseStartDownload(r);
            break;
        case 5:
            stub->responseSignalTransferDataExit(r);
            break;
        case 6:
            stub->responseCheckProgrammingDependencies(r);
            break;
        default:
        {
            TZyVector<tZyUInt8> conditions;
            while (in >> b)
            {
                conditions.push_back(static_cast<tZyUInt8>(b));
            }
            stub->responseCheckProgrammingPreConditions(r.sessionId, r.result, conditions);
        }
        }
    }
    else if (verb == "status" || verb == "bytes")
    {
        unsigned v = 0;
        in >> v;
        if (verb == "status")
            stub->setSWDLStatus(v);
        else
            stub->setProcessedBytes(v);
    }
    else if (verb == "error")
    {
        unsigned long id = 0;
        in >> std::hex >> id;
        stub->sendError(static_cast<UpdateIdEnum>(id));
    }
    else
    {
        say("unknown " + verb);
    }
}

void clientCommand(std::string const& verb, std::istringstream& in)
{
    CDSYSSwdlDiagnosisProxy* const p = sClient ? sClient->getProxy() : nullptr;
    if (p == nullptr)
    {
        say("no client");
        return;
    }
    if (verb == "notify" || verb == "unnotify")
    {
        unsigned long id = 0;
        in >> std::hex >> id;
        sClient->notifyOn(static_cast<UpdateIdEnum>(id), verb == "notify");
        return;
    }
    unsigned id = 0, session = 0;
    in >> id >> session;
    tZyUInt8 const s = static_cast<tZyUInt8>(session);
    CClient& c = *sClient;
    int sequence = -1;
    unsigned a = 0, b = 0, z = 0;
    std::string text;
    switch (id)
    {
    case 0:
        in >> a;
        sequence = p->requestStartEraseMemory(c, SEraseMemory(s, a));
        break;
    case 1:
        in >> a >> text;
        sequence = p->requestStartFlashBlock(c, s, static_cast<tZyUInt8>(a), bufferOf(text));
        break;
    case 2:
        sequence = p->requestStartProgSession(c, s);
        break;
    case 3:
        in >> text >> a;
        sequence = p->requestCheckMemory(c, s, bufferOf(text), a);
        break;
    case 4:
        in >> a >> b >> z;
        sequence = p->requestStartDownload(c, SDownload(s, a, b, z));
        break;
    case 5:
        sequence = p->requestSignalTransferDataExit(c, s);
        break;
    case 6:
        sequence = p->requestCheckProgrammingDependencies(c, s);
        break;
    default:
        sequence = p->requestCheckProgrammingPreConditions(c, s);
        break;
    }
    if (sequence < 0)
    {
        say("cli not sent");
    }
}
} // namespace

int main(int argc, char** argv)
{
    bool serve = false;
    int const exitCode = fwtest::parseServeOrCall(argc, argv, serve);
    if (exitCode >= 0)
        return exitCode;
    char const* const role = "SwdlControlRoot.DSYSSwdlDiagnosis";
    std::vector<CZyComponentRegistry::CZyEntry> entries;
    std::vector<SZyDSIExportEntry> exports;
    std::vector<SZyDSIImportEntry> imports;
    CZyComponentMux::tCreator const creators[] = {nullptr, &CServed::create};
    if (serve)
    {
        entries.push_back({role, CZyComponentAddress(kService, 1), 1, true, false, MAJOR_VERSION, MINOR_VERSION, true,
                           true, false, false});
        exports.push_back(SZyDSIExportEntry{role, CZyComponentAddress(kService, 1), MAJOR_VERSION, MINOR_VERSION,
                                            &deserializeRequestEventDSI, &serializeResponseEventDSI, role, true});
    }
    else
    {
        entries.push_back({role, CZyComponentAddress(kSender, 1), -1, false, true, MAJOR_VERSION, MINOR_VERSION, true,
                           true, false, false});
        imports.push_back(SZyDSIImportEntry(role, 1, MAJOR_VERSION, MINOR_VERSION, &deserializeResponseEventDSI,
                                            &serializeRequestEventDSI));
    }
    ZyApplication::SZyDSIConfig dsi = {exports.data(), static_cast<unsigned>(exports.size()), imports.data(),
                                       static_cast<unsigned>(imports.size()), kSender};
    CZyComponentMux::tCreator const none[] = {nullptr};

    fwtest::SProcessSetup setup;
    setup.processName = serve ? "diag-srv" : "diag-cli";
    setup.rows = {{"MainThread", 0, fwtest::defaultParam(), ""},
                  {"DSISend", kSender, fwtest::defaultParam(), ""},
                  {"DSIReceive", 2, fwtest::defaultParam(), ""},
                  {"RootThread", kService, fwtest::defaultParam(), ""}};
    setup.serviceThreads = {{"RootThread", serve ? creators : none, serve ? 2 : 1}};
    setup.registry = CZyComponentRegistry(entries.data(), static_cast<int>(entries.size()));
    setup.dsi = &dsi;
    fwtest::CFrameworkProcess process(setup);
    if (!process.start())
        return process.stop() == 0 ? 1 : 255;
    if (serve)
        fwtest::waitExportsRegistered(20000);
    else
        fwtest::runInThread(kService, [] { sClient.reset(new CClient); });
    fwtest::sayReady();
    std::string line;
    while (std::getline(std::cin, line) && line != "quit")
    {
        fwtest::runInThread(kService,
                            [&]
                            {
                                std::istringstream in(line);
                                std::string verb;
                                in >> verb;
                                if (serve)
                                {
                                    serverCommand(verb, in);
                                    say("srv done " + verb);
                                }
                                else
                                    clientCommand(verb, in);
                            });
    }
    fwtest::runInThread(kService, [] { sClient.reset(); });
    int const rc = process.stop();
    say("exit " + std::to_string(rc));
    return rc == 0 ? 0 : 1;
}
