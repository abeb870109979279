// The test process of the control interface: FlashLead's real control root,
// on FlashLead's thread table, registry and imports, with a DSYSSwdlControl
// client on a second service thread ("ControlClient"). The control
// interface is not exported, so only a client in the process reaches it.
// Prints "ready" once the client exists and "connected" when it reached the
// stub; every answer as "resp ...", "failed ID RESULT" or "attr ..." lines.
// Commands on stdin, run in the client's thread:
//   start V | content V BYTES | abort | info V | deps V | find   the requests
//   notify HEXID                                                the attribute's notifications
//   renew                                                       a new client in place of this one
//   quit
#include <swdl_lead/SwdlControlRoot.hpp>

#include <interfaces/ContentWatchEvents.hpp>
#include <interfaces/DSYSResetEvents.hpp>
#include <interfaces/DSYSSwdlControlClientBase.hpp>
#include <interfaces/DSYSSwdlDiagnosisEvents.hpp>
#include <interfaces/DSYSSwdlOdxfUpdEvents.hpp>
#include <interfaces/DSYSSwdlSelectiveUpdateEvents.hpp>
#include <interfaces/SGSwdlEvents.hpp>

#include <model/ZyProxyMux.hpp>
#include <startup/ZyGeneratedConfig.hpp>
#include <testkit/FrameworkProcess.hpp>
#include <testkit/ReadyOutput.hpp>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using fwtest::say;
using namespace DSYSSwdlControl;

unsigned short const kRoot = 0, kSender = 3, kClient = 10;

std::string textOf(CZyString const& s)
{
    return s.getBuffer() != nullptr ? std::string(s.getBuffer(), s.getByteLength()) : std::string();
}

std::string errorText(ErrorData const& e)
{
    return std::to_string(e.number1) + " " + textOf(e.text1) + " " + std::to_string(e.number2) + " " + textOf(e.text2);
}

std::string updateText(UpdateData const& d)
{
    return "name=" + textOf(d.name) + " number=" + std::to_string(d.number) + " byte1=" + std::to_string(d.byte1) +
           " byte2=" + std::to_string(d.byte2) + " versions=" + std::to_string(d.versions.size()) +
           " modules=" + std::to_string(d.modules.size()) + " updates=" + std::to_string(d.updates.size()) +
           " text=" + textOf(d.text);
}

std::string flagsText(TZyVector<NamedFlag> const& list)
{
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i)
        out += (i == 0 ? "(" : " (") + textOf(list[i].name) + "," + std::to_string(list[i].flag) + ")";
    return out + "]";
}

CZyBuffer bufferOf(std::string const& t)
{
    CZyBuffer b(static_cast<unsigned>(t.size()));
    if (!t.empty())
        b.copyTo(t.data(), static_cast<unsigned>(t.size()), 0);
    return b;
}

class CClient : public CDSYSSwdlControlClientBase
{
public:
    CClient() : CDSYSSwdlControlClientBase("SwdlControlRoot") {}
    void componentConnected(CZyProxyBase&) override { say("connected"); }
    void componentDisconnected(CZyProxyBase&) override { say("disconnected"); }

    void onMProgressInfoUpdate(InfoData const& v, ZyServices::DataStateType const& s) override
    {
        say("attr progress " + std::to_string(s) + " state=" + std::to_string(v.state) +
            " list1=" + flagsText(v.list1) + " list2=" + flagsText(v.list2) + " list3=" + flagsText(v.list3));
    }
    void onMAvailableUpdateMountpointsUpdate(TZyVector<tZyUInt32> const& v, ZyServices::DataStateType const& s) override
    {
        std::string line = "attr mounts " + std::to_string(s) + " [";
        for (std::size_t i = 0; i < v.size(); ++i)
            line += (i == 0 ? "" : " ") + std::to_string(v[i]);
        say(line + "]");
    }
    void onIsActiveUpdate(bool const& v, ZyServices::DataStateType const& s) override
    {
        say("attr active " + std::to_string(s) + " " + std::to_string(v));
    }
    void onMModuleProgressUpdate(ErrorData const& v, ZyServices::DataStateType const& s) override
    {
        say("attr module " + std::to_string(s) + " " + errorText(v));
    }
    void responseUpdateResult(ErrorData const& e) override { say("resp result " + errorText(e)); }
    void responseUpdateInfo(UpdateData const& d) override { say("resp info " + updateText(d)); }
    void responseCheckDependencies(UpdateData const& d) override { say("resp deps " + updateText(d)); }
    void responseFindUpdates(tZyUInt8 found) override { say("resp find " + std::to_string(found)); }
    void requestStartUpdateFailed(ZyServices::ResultType r) override { failed(0, r); }
    void requestStartUpdateWithContentFailed(ZyServices::ResultType r) override { failed(1, r); }
    void requestUpdateInfoFailed(ZyServices::ResultType r) override { failed(3, r); }
    void requestCheckDependenciesFailed(ZyServices::ResultType r) override { failed(4, r); }
    void requestFindUpdatesFailed(ZyServices::ResultType r) override { failed(5, r); }

    void command(std::string const& line)
    {
        std::istringstream in(line);
        std::string verb, bytes;
        unsigned long value = 0;
        in >> verb;
        int sequence = 0;
        if (verb == "start" && in >> value)
            sequence = mpProxy->requestStartUpdate(*this, static_cast<tZyUInt32>(value));
        else if (verb == "content" && in >> value)
        {
            in >> bytes;
            sequence = mpProxy->requestStartUpdateWithContent(*this, static_cast<tZyUInt32>(value), bufferOf(bytes));
        }
        else if (verb == "abort")
            mpProxy->requestAbortUpdate();
        else if (verb == "info" && in >> value)
            sequence = mpProxy->requestUpdateInfo(*this, static_cast<tZyUInt32>(value));
        else if (verb == "deps" && in >> value)
            sequence = mpProxy->requestCheckDependencies(*this, static_cast<tZyUInt32>(value));
        else if (verb == "find")
            sequence = mpProxy->requestFindUpdates(*this);
        else if (verb == "notify" && in >> std::hex >> value)
            notifyOn(static_cast<UpdateIdEnum>(value), true);
        else
        {
            say("unknown command " + line);
            return;
        }
        say((sequence < 0 ? "not sent " : "sent ") + verb);
    }

private:
    void failed(int id, ZyServices::ResultType r) { say("failed " + std::to_string(id) + " " + std::to_string(r)); }
};
std::unique_ptr<CClient> sClient;
} // namespace

int main(int, char**)
{
    ZyStartup::installComponentInfos();
    // The rows of FlashLead's thread table; the root's workers run under
    // their full names, as there.
    std::vector<fwtest::SThreadRow> rows = {
        {"MainThread", 7, fwtest::defaultParam(), ""},
        {"RootThread", kRoot, fwtest::defaultParam(), ""},
        {"SwdlControlFileWriter", 1, fwtest::defaultParam(), "SwdlControlFileWriter_SwdlControlRoot"},
        {"SecurityWorker", 2, fwtest::defaultParam(20), "SecurityWorker_SwdlControlRoot"},
        {"DSISend", kSender, fwtest::defaultParam(), ""},
        {"DSIReceive", 4, fwtest::defaultParam(), ""},
        {"DSITCPReceive", 5, fwtest::defaultParam(), ""},
        {"DSIIPCReceive", 6, fwtest::defaultParam(), ""},
        {"ControlClient", kClient, fwtest::defaultParam(), ""},
    };
    SZyDSIExportEntry exports[] = {
        {"SwdlControlRoot.DSYSSwdlDiagnosis", CZyComponentAddress(0, 2), 1, 0,
         &DSYSSwdlDiagnosis::deserializeRequestEventDSI, &DSYSSwdlDiagnosis::serializeResponseEventDSI,
         "SwdlControlRoot.DSYSSwdlDiagnosis", true},
    };
    SZyDSIImportEntry imports[] = {
        SZyDSIImportEntry("ContentWatch.ContentWatch", 0, 1, 0, &ContentWatch::deserializeResponseEventDSI,
                          &ContentWatch::serializeRequestEventDSI),
        SZyDSIImportEntry("ZySWDLDeviceController.SGSwdl", 1, 3, 0, &SGSwdl::deserializeResponseEventDSI,
                          &SGSwdl::serializeRequestEventDSI),
        SZyDSIImportEntry("PowerStateController.DSYSReset", 2, 1, 1, &DSYSReset::deserializeResponseEventDSI,
                          &DSYSReset::serializeRequestEventDSI),
        SZyDSIImportEntry("SelectiveUpdateHandler.DSYSSwdlSelectiveUpdate", 3, 1, 0,
                          &DSYSSwdlSelectiveUpdate::deserializeResponseEventDSI,
                          &DSYSSwdlSelectiveUpdate::serializeRequestEventDSI),
        SZyDSIImportEntry("SWDLDevCtrl.SGSwdl", 4, 3, 0, &SGSwdl::deserializeResponseEventDSI,
                          &SGSwdl::serializeRequestEventDSI),
        SZyDSIImportEntry("SwdlOdxfUpdate.DSYSSwdlOdxfUpd", 5, 0, 3, &DSYSSwdlOdxfUpd::deserializeResponseEventDSI,
                          &DSYSSwdlOdxfUpd::serializeRequestEventDSI),
    };
    ZyApplication::SZyDSIConfig dsi = {exports, 1u, imports, 6u, kSender};
    CZyComponentMux::tCreator const rootCreators[] = {nullptr, &flashlead::createControlRoot, nullptr, nullptr};
    CZyComponentMux::tCreator const none[] = {nullptr};

    fwtest::SProcessSetup setup;
    setup.processName = "FlashLead";
    setup.rows = rows;
    setup.serviceThreads = {{"RootThread", rootCreators, 4}, {"ControlClient", none, 1}};
    setup.registry =
        CZyComponentRegistry(ZySystemConfig::getRegistryEntries(), ZySystemConfig::getRegistryEntryCount());
    setup.dsi = &dsi;
    fwtest::CFrameworkProcess process(setup);
    if (!process.start())
        return process.stop() == 0 ? 1 : 255;
    fwtest::setTraceLevels("SwdlControlRoot_", 0xFF);
    // The root as at FlashLead's start, before any request.
    fwtest::runInThread(kClient,
                        []
                        {
                            CZyProxyMux::loadComponentInternal("SwdlControlRoot");
                            sClient.reset(new CClient);
                        });
    fwtest::sayReady();
    std::string line;
    while (std::getline(std::cin, line) && line != "quit")
        fwtest::runInThread(kClient,
                            [&]
                            {
                                if (line == "renew")
                                    sClient.reset(new CClient);
                                else
                                    sClient->command(line);
                            });
    fwtest::runInThread(kClient, [] { sClient.reset(); });
    int const rc = process.stop();
    say("exit " + std::to_string(rc));
    return rc == 0 ? 0 : 1;
}
