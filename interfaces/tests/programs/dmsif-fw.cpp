// A framework process that serves DSYSDmsSql, DSYSDmsAdministration and
// DSYSOnOff ("<role>.<interface>", exported) with --serve sql, --serve admin
// and --serve onoff (one or more), and calls DSYSOnOff ("<role>.DSYSOnOff",
// imported) with --call onoff. Prints "ready" once started (and its exports
// registered; with --hold-ready only after a first line on stdin), the lines
// of requests that came earlier right after it; commands on stdin:
// "sql.answer CODE VALUE INFO SIZE" (answers the held select),
// "sql.table STATE NAME", "sql.error ID" (a request error for the requests
// of that id waiting), "admin.state N" (the database
// state), "admin.error ID" (a request error for the requests of that id
// waiting, or an attribute made invalid), "onoff.state TEXT" (the current
// operating state), "onoff.trigger [TEXT]", "onoff.notify", "quit". Every
// request of the served interfaces is held; requests reaching a stub print
// "srv ..." ("srv notify ID" for the first subscription of an attribute),
// answers reaching the client "cli ...". A served interface's stub exists
// once a client connected to it ("no stub" before).
#include "DmsTestText.hpp"

#include <interfaces/DSYSDmsAdministrationDSIForms.hpp>
#include <interfaces/DSYSDmsAdministrationEvents.hpp>
#include <interfaces/DSYSDmsAdministrationDummyImpl.hpp>
#include <interfaces/DSYSDmsSqlDSIForms.hpp>
#include <interfaces/DSYSDmsSqlEvents.hpp>
#include <interfaces/DSYSDmsSqlStub.hpp>
#include <interfaces/DSYSOnOffClientBase.hpp>
#include <interfaces/DSYSOnOffDSIForms.hpp>
#include <interfaces/DSYSOnOffEvents.hpp>
#include <interfaces/DSYSOnOffStub.hpp>

#include <testkit/FrameworkProcess.hpp>
#include <testkit/ReadyOutput.hpp>

#include <sbclient/SBClient.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using dmstest::bytes;
using dmstest::text;

// These are the second fields of the rows in main, where 0 is MainThread and 2 is DSIReceive.
// Component addresses, the DSI configuration and runInThread use the same numbers, so a new value
// must stay clear of 0 and 2 and of the other constants.
unsigned short const kSender = 1, kService = 3, kClient = 4;

// Lines of requests that come before "ready" follow it.
using fwtest::say;
using fwtest::sayReady;

using fwtest::TServed;

// Holds every select until the test answers it.
class CSqlStub : public CDSYSDmsSqlStub
{
public:
    // Only the query is printed, the other two buffers are dropped. Nothing is answered here: the
    // response comes later, from the "sql.answer" branch of command.
    void requestSelect(CZyBuffer const& query, CZyBuffer const&, CZyBuffer const&) override
    {
        say("srv select " + text(query));
    }
    void requestExecute(CZyBuffer const&, DSYSDmsSql::eTransactionMode, TZyVector<CZyString> const&,
                        CZyBuffer const&) override
    {
        say("srv execute");
    }
    void requestBeginTransaction(DSYSDmsSql::eTransactionMode, TZyVector<CZyString> const&) override
    {
        say("srv begin");
    }
    // This override and the ones below it print nothing and answer nothing, so a script gets no
    // "srv" line when such a request arrives.
    void requestCommitTransaction(tZyInt32) override {}
    void requestRollbackTransaction(tZyInt32) override {}
    void requestExecuteTransaction(tZyInt32, CZyBuffer const&, CZyBuffer const&) override {}
    void requestGetTableState(CZyBuffer const&) override {}
    void requestSetTableState(CZyBuffer const&, DSYSDmsSql::eTableState) override {}
    void requestExecuteUserProc(CZyString const&, CZyBuffer const&) override {}
    void requestExecuteTransactionNR(tZyInt32, CZyBuffer const&, CZyBuffer const&) override {}
    void requestExecuteTransactionNRResult(tZyInt32) override {}
};

// Holds every administration request; the state and errors by script.
class CAdminStub : public CDSYSDmsAdministrationDummyImpl
{
public:
    void requestStartBackup(bool) override { say("srv startBackup"); }
    void requestStopBackup() override { say("srv stopBackup"); }
    // The id is printed as bare hex, the same form "admin.error" reads back, so a script can reuse
    // it as it stands. With a 32-bit id the longest text is 11 characters, 8 digits and the
    // terminator, 20 of the 32 bytes.
    void firstNotificationSet(DSYSDmsAdministration::UpdateIdEnum const& id) override
    {
        char text[32];
        std::snprintf(text, sizeof text, "srv notify %x", static_cast<unsigned>(id));
        say(text);
    }
};

// A trigger is printed and left open: no verb of command answers it, and "onoff.state" sets only
// the attribute.
class COnOffStub : public CDSYSOnOffStub
{
public:
    void requestTriggerNewState(CZyString const& state) override { say("srv trigger " + text(state)); }
};

// Turns each overridden callback into one "cli" line. The version and state updates print the
// value first and then the data state as a number, so a script can check both.
class COnOffClient : public CDSYSOnOffClientBase
{
public:
    explicit COnOffClient(char const* role) : CDSYSOnOffClientBase(role) {}
    void componentConnected(CZyProxyBase&) override { say("cli connected onoff"); }
    void componentDisconnected(CZyProxyBase&) override { say("cli disconnected onoff"); }
    void onManifestMajorVersionUpdate(tZyUInt32 const& v, ZyServices::DataStateType const& s) override
    {
        say("cli major " + std::to_string(v) + " " + std::to_string(s));
    }
    void onManifestMinorVersionUpdate(tZyUInt32 const& v, ZyServices::DataStateType const& s) override
    {
        say("cli minor " + std::to_string(v) + " " + std::to_string(s));
    }
    // The quotes keep an empty state visible as ''.
    void onCurrentOperatingStateUpdate(CZyString const& v, ZyServices::DataStateType const& s) override
    {
        say("cli state '" + text(v) + "' " + std::to_string(s));
    }
    void responseTriggerNewState(bool ok) override { say(std::string("cli trigger ") + (ok ? "1" : "0")); }
    // A failed request has its own line with the result code. "cli trigger 0" is different: there
    // an answer did arrive, and it was false.
    void requestTriggerNewStateFailed(ZyServices::ResultType r) override
    {
        say("cli triggerFailed " + std::to_string(r));
    }
};
// Null unless --call onoff was given. It is created, used by command and reset through runInThread
// on the client thread, so it needs no lock as long as new code keeps to that thread.
std::unique_ptr<COnOffClient> sClient;

// Runs one line of the script, on the thread main picked for it. The last line printed is "done
// VERB", or "no stub" or "unknown command ..." when nothing was called, so a script can wait for
// one of these before it goes on.
void command(std::string const& line)
{
    std::istringstream in(line);
    std::string verb, a;
    in >> verb;
    if (verb == "sql.answer" || verb == "sql.table" || verb == "sql.error")
    {
        CSqlStub* const stub = TServed<CSqlStub>::sStub.load();
        if (stub == nullptr)
        {
            say("no stub");
            return;
        }
        // Fields missing at the end of the line keep these zeros: "sql.answer 5" gives x = 5, an
        // empty value, and y = z = 0.
        int x = 0, y = 0, z = 0;
        if (verb == "sql.error")
        {
            // Ids are read as hex without a prefix, so "sql.error 1f" means 31.
            unsigned long id = 0;
            in >> std::hex >> id;
            stub->error(static_cast<DSYSDmsSql::UpdateIdEnum>(id));
        }
        else if (verb == "sql.answer")
        {
            in >> x >> a >> y >> z;
            // VALUE is read with >>, so it ends at the first blank. "sql.answer 0 abc 2 3" passes
            // code 0, the bytes of abc, info 2 and size 3.
            stub->responseSelect(DSYSDmsTypes::SDmsResult(x, ""), bytes(a), y, z);
        }
        else
        {
            in >> x >> a;
            // STATE is the number of the enumerator, in decimal, and is cast without a range
            // check. NAME is a single word.
            stub->setTableChange(
                DSYSDmsSql::SZyTableChange(static_cast<DSYSDmsSql::eTableState>(x), CZyString(a.c_str())));
        }
    }
    else if (verb == "admin.state" || verb == "admin.error")
    {
        CAdminStub* const stub = TServed<CAdminStub>::sStub.load();
        if (stub == nullptr)
        {
            say("no stub");
            return;
        }
        // One hex read serves both verbs, so the state is hex as well: "admin.state 10" sets 16,
        // not 10.
        unsigned long value = 0;
        in >> std::hex >> value;
        if (verb == "admin.state")
        {
            stub->setDatabaseState(static_cast<DSYSDmsAdministration::DMSState>(value));
        }
        else
        {
            stub->error(static_cast<DSYSDmsAdministration::UpdateIdEnum>(value));
        }
    }
    else if (verb == "onoff.state")
    {
        COnOffStub* const stub = TServed<COnOffStub>::sStub.load();
        if (stub == nullptr)
        {
            say("no stub");
            return;
        }
        // Reading the verb leaves the blank after it in the stream, and + 1 skips that blank:
        // "onoff.state A B" leaves " A B" and sets "A B". Text with blanks inside therefore
        // survives, unlike the words read with >>.
        std::getline(in, a);
        stub->setCurrentOperatingState(CZyString(a.empty() ? "" : a.c_str() + 1));
    }
    else if ((verb == "onoff.trigger" || verb == "onoff.notify") && sClient)
    {
        if (verb == "onoff.notify")
        {
            sClient->notifyOn(DSYSOnOff::UPD_ID_manifestMajorVersion, true);
            sClient->notifyOn(DSYSOnOff::UPD_ID_currentOperatingState, true);
            sClient->notifyOn(DSYSOnOff::UPD_ID_manifestMinorVersion, true);
        }
        else
        {
            std::getline(in, a);
            // A negative result means the request did not go out, so no callback should be
            // awaited. "done onoff.trigger" still follows the "cli not sent" line. Without TEXT an
            // empty string is sent.
            if (sClient->getProxy()->requestTriggerNewState(*sClient, CZyString(a.empty() ? "" : a.c_str() + 1)) < 0)
                say("cli not sent");
        }
    }
    else
    {
        // The onoff.trigger and onoff.notify verbs also end here when there is no client, because
        // their branch requires sClient.
        say("unknown command " + line);
        return;
    }
    // Says that the call was made. Nothing here waits for an answer or an update that it may lead
    // to.
    say("done " + verb);
}
} // namespace

// Reads the options, builds the tables for the served and called interfaces, starts the process
// and then feeds stdin to command. Returns 2 for a bad option, 1 or 255 when it ends before
// "ready", and otherwise 0 or 1 depending on stop.
int main(int argc, char** argv)
{
    std::string role = "Dms";
    bool sql = false, admin = false, onoff = false, call = false, holdReady = false;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
        {
            std::printf("usage: %s [--serve sql|admin|onoff]... [--call onoff] [--role NAME] [--hold-ready]"
                        " [framework options]\n",
                        argv[0]);
            return 0;
        }
        // In the branches below, ++i > 0 steps over the option's value and yields true in one go:
        // for "--serve sql" at i = 1 it becomes 2. An unknown value matches none of them and ends
        // as a bad option.
        if (std::strcmp(argv[i], "--hold-ready") == 0)
            holdReady = true;
        else if (std::strcmp(argv[i], "--role") == 0 && i + 1 < argc)
            role = argv[++i];
        else if (std::strcmp(argv[i], "--serve") == 0 && i + 1 < argc && std::strcmp(argv[i + 1], "sql") == 0)
            sql = ++i > 0;
        else if (std::strcmp(argv[i], "--serve") == 0 && i + 1 < argc && std::strcmp(argv[i + 1], "admin") == 0)
            admin = ++i > 0;
        else if (std::strcmp(argv[i], "--serve") == 0 && i + 1 < argc && std::strcmp(argv[i + 1], "onoff") == 0)
            onoff = ++i > 0;
        else if (std::strcmp(argv[i], "--call") == 0 && i + 1 < argc && std::strcmp(argv[i + 1], "onoff") == 0)
            call = ++i > 0;
        else if (std::strncmp(argv[i], "--", 2) != 0 || std::strchr(argv[i], '=') == nullptr)
        {
            // An argument that begins with "--" and contains "=" passes unread, as a framework
            // option. Others that matched nothing, such as "foo" or "--foo", stop the program.
            std::fprintf(stderr, "%s: bad option %s\n", argv[0], argv[i]);
            return 2;
        }
    }
    // The tables below are built from c_str() pointers into these strings. They are constant and
    // live until main returns, so the pointers stay valid while the process runs.
    std::string const sqlName = role + ".DSYSDmsSql";
    std::string const adminName = role + ".DSYSDmsAdministration";
    std::string const onoffName = role + ".DSYSOnOff";
    std::vector<CZyComponentRegistry::CZyEntry> entries;
    std::vector<SZyDSIExportEntry> exports;
    std::vector<SZyDSIImportEntry> imports;
    // The served interfaces' components, each at its creator's position.
    std::vector<CZyComponentMux::tCreator> creators{nullptr};
    auto serveOne = [&](std::string const& name, CZyComponentMux::tCreator create, unsigned short major,
                        unsigned short minor, tZyDSIRequestDeserializer deserialize, tZyDSISerializer serialize)
    {
        // Taken before the push, so it is the position the creator is about to get. Position 0
        // holds the null entry, so the first served interface gets 1. Address, registry entry and
        // creator must agree on this number.
        unsigned short const index = static_cast<unsigned short>(creators.size());
        creators.push_back(create);
        entries.push_back({name.c_str(), CZyComponentAddress(kService, index), index, true, false, major, minor, true,
                           true, false, false});
        exports.push_back(SZyDSIExportEntry{name.c_str(), CZyComponentAddress(kService, index), major, minor,
                                            deserialize, serialize, name.c_str(), true});
    };
    // The order of these blocks fixes the positions, not the order of the options: "--serve onoff
    // --serve sql" still gives sql 1 and onoff 2.
    if (sql)
        serveOne(sqlName, &TServed<CSqlStub>::create, DSYSDmsSql::MAJOR_VERSION, DSYSDmsSql::MINOR_VERSION,
                 &DSYSDmsSql::deserializeRequestEventDSI, &DSYSDmsSql::serializeResponseEventDSI);
    if (admin)
        serveOne(adminName, &TServed<CAdminStub>::create, DSYSDmsAdministration::MAJOR_VERSION,
                 DSYSDmsAdministration::MINOR_VERSION, &DSYSDmsAdministration::deserializeRequestEventDSI,
                 &DSYSDmsAdministration::serializeResponseEventDSI);
    if (onoff)
        serveOne(onoffName, &TServed<COnOffStub>::create, DSYSOnOff::MAJOR_VERSION, DSYSOnOff::MINOR_VERSION,
                 &DSYSOnOff::deserializeRequestEventDSI, &DSYSOnOff::serializeResponseEventDSI);
    // The null entry is always there, so a size of 1 means nothing is served.
    bool const serve = creators.size() > 1u;
    if (call)
    {
        // The imported side has -1 in place of a creator position, since no creator makes the
        // client. With --serve onoff as well, the registry holds two entries of the same name.
        entries.push_back({onoffName.c_str(), CZyComponentAddress(kSender, 1), -1, false, true,
                           DSYSOnOff::MAJOR_VERSION, DSYSOnOff::MINOR_VERSION, true, true, false, false});
        imports.push_back(SZyDSIImportEntry(onoffName.c_str(), 1, DSYSOnOff::MAJOR_VERSION, DSYSOnOff::MINOR_VERSION,
                                            &DSYSOnOff::deserializeResponseEventDSI,
                                            &DSYSOnOff::serializeRequestEventDSI));
    }
    // The data pointers are taken only after the last push_back, because a growing vector would
    // move its rows and leave them dangling.
    ZyApplication::SZyDSIConfig dsi = {exports.data(), static_cast<unsigned>(exports.size()), imports.data(),
                                       static_cast<unsigned>(imports.size()), kSender};
    // The client thread gets no component from a creator. Its client is built by hand further
    // down.
    CZyComponentMux::tCreator const none[] = {nullptr};

    fwtest::SProcessSetup setup;
    setup.processName = "dmsif-fw";
    setup.rows = {{"MainThread", 0, fwtest::defaultParam(), ""},
                  {"DSISend", kSender, fwtest::defaultParam(), ""},
                  {"DSIReceive", 2, fwtest::defaultParam(), ""},
                  {"DmsThread", kService, fwtest::defaultParam(), ""},
                  {"ClientThread", kClient, fwtest::defaultParam(), ""}};
    // The thread names repeat those in setup.rows, so a rename has to be made in both places.
    setup.serviceThreads = {{"DmsThread", creators.data(), static_cast<int>(creators.size())},
                            {"ClientThread", none, 1}};
    setup.registry = CZyComponentRegistry(entries.data(), static_cast<int>(entries.size()));
    setup.dsi = &dsi;
    fwtest::CFrameworkProcess process(setup);
    // stop is called even after a failed start. The exit code is 1 when it returns 0 and 255 when
    // it does not.
    if (!process.start())
        return process.stop() == 0 ? 1 : 255;
    // Ready means registered: a client that comes later finds the interface.
    if (serve)
        fwtest::waitExportsRegistered(20000);
    // Constructed on the client thread, where command later uses it, and before "ready" is
    // printed, so the first command already finds it.
    if (call)
        fwtest::runInThread(kClient, [&role] { sClient.reset(new COnOffClient(role.c_str())); });
    if (holdReady)
    {
        // The content of the line does not matter. If stdin ends first, the process stops without
        // printing "ready".
        std::string go;
        if (!std::getline(std::cin, go))
            return process.stop() == 0 ? 1 : 255;
    }
    sayReady();
    std::string line;
    while (std::getline(std::cin, line) && line != "quit")
    {
        // Commands that touch a stub run on the service thread, the rest on the client thread,
        // unknown ones included: "onoff.state A" goes to kService, "onoff.trigger A" to kClient.
        // compare accepts lines shorter than the prefix, even empty ones.
        bool const served = line.compare(0, 4, "sql.") == 0 || line.compare(0, 6, "admin.") == 0 ||
                            line.compare(0, 12, "onoff.state ") == 0;
        // The lambda holds line by reference, so this relies on runInThread returning only after
        // the command has run; the next getline overwrites the string.
        fwtest::runInThread(served ? kService : kClient, [&line] { command(line); });
    }
    // The client goes away on its own thread, which is why this comes before stop.
    fwtest::runInThread(kClient, [] { sClient.reset(); });
    int const rc = process.stop();
    say("exit " + std::to_string(rc));
    return rc == 0 ? 0 : 1;
}
