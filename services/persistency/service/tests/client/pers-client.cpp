// pers-client: a framework process with clients of the Persistency program's
// life-cycle, admin and client interfaces in its service thread, driven by
// stdin. Prints "ready", then what its clients see, one line each:
//   "onoff STATE", "trigger 0|1", "trigger failed R", "state N", "profile N",
//   "setState 0|1", "setProfile 0|1", "adminSignal 0|1", "copy V",
//   "data REGISTER-ID SCOPE N PACK...", "signal REGISTER-ID SCOPE SIGNAL",
//   "open SCOPE N PACK...", "export SCOPE N PACK...",
//   "flush RESULT FLUSH-ID", "NAME failed R" for an error answer,
// each PACK as "id:major.minor.patch:text".
// stdin, ID a register id (session) of this process:
//   "start"                        connects the proxies
//   "trigger NAME", "setState N", "setProfile N", "copy FROM TO"
//   "adminSignal SCOPE SIGNAL [APP/IF...]"   (no clients: every client)
//   "login ID APP IF", "logout ID"
//   "store ID SCOPE PACK-ID:TEXT ..."        under the session's last data id
//   "fill ID SCOPE PACK-ID SIZE TEXT [PACK-ID:TEXT ...]" (TEXT padded with '.')
//   "answer ID SCOPE PACK-ID:TEXT ..."       a store under the last signal's id
//   "flush ID FLUSH-ID SCOPE"
//   "open ID PROFILE", "export ID PROFILE"
//   "close ID SCOPE PACK-ID:TEXT ...", "import ID SCOPE PROFILE PACK-ID:TEXT ..."
//   "sync" (answers "synced" after the lines before it ran), "quit".
// The deletion and factory-settings commands are in PersFscUser.hpp.
#include <interfaces/DSYSOnOffClientBase.hpp>
#include <interfaces/DSYSPersistencyAdminClientBase.hpp>
#include <interfaces/DSYSPersistencyClientBase.hpp>

#include "../../../tests/helpers/PersProcess.hpp"
#include "PersFscUser.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace
{
// kSender is the first half of the address in each registry entry that main() builds and also the
// last field of its import configuration, so both places have to use the same value.
unsigned short const kSender = 1, kService = 3;

void say(std::string const& line)
{
    persSay(line);
}

void sayFailed(char const* what, ZyServices::ResultType result)
{
    say(std::string(what) + " failed " + std::to_string(result));
}

// The length is passed along with the pointer, so zero bytes inside a pack's data survive. An
// empty buffer returns first, which keeps its data pointer, possibly null, away from the string
// constructor.
std::string text(CZyBuffer const& b)
{
    return b.getSize() == 0 ? std::string() : std::string(reinterpret_cast<char const*>(b.getData()), b.getSize());
}

// " SCOPE N id:major.minor.patch:text ..."
std::string packsText(tZyUInt32 scope, DSYSPersistency::tPacks const& packs)
{
    // The line starts with a blank so that callers can append it straight to their own prefix.
    // Scope 2 with one pack of id 7, version 1.0.0 and data "ab" gives " 2 1 7:1.0.0:ab"; an empty
    // list gives " 2 0".
    std::string line = " " + std::to_string(scope) + " " + std::to_string(packs.size());
    for (std::size_t i = 0; i < packs.size(); ++i)
    {
        DSYSPersistency::PersistencyPack const& p = packs[i];
        line += " " + std::to_string(p.id) + ":" + std::to_string(p.versionMajor) + "." +
                std::to_string(p.versionMinor) + "." + std::to_string(p.versionPatch) + ":" + text(p.data);
    }
    return line;
}

class COnOffUser : public CDSYSOnOffClientBase
{
public:
    COnOffUser() : CDSYSOnOffClientBase("Persistency") {}
    void componentConnected(CZyProxyBase&) override
    {
        // The subscription is made in the connect callback, so a later reconnect makes it again.
        // The second argument is passed as true here and for the admin attributes.
        notifyOn(DSYSOnOff::UPD_ID_currentOperatingState, true);
        say("onoff connected");
    }
    void componentDisconnected(CZyProxyBase&) override { say("onoff disconnected"); }
    void onCurrentOperatingStateUpdate(CZyString const& value, ZyServices::DataStateType const& state) override
    {
        // An update in any other data state prints nothing and its value is not read, so a reader
        // of the output sees valid states only.
        if (state == ZyServices::DATA_STATE_VALID)
            say(std::string("onoff ") + value.getBuffer());
    }
    void responseTriggerNewState(bool ok) override { say(std::string("trigger ") + (ok ? "1" : "0")); }
    void requestTriggerNewStateFailed(ZyServices::ResultType result) override { sayFailed("trigger", result); }
};

// command() passes *sAdmin with each request it sends here, and the outcome comes back later as
// either the response or the Failed callback of that request. A request that could not be sent
// gets neither line from this class; notSent() prints that case.
class CAdminUser : public CDSYSPersistencyAdminClientBase
{
public:
    CAdminUser() : CDSYSPersistencyAdminClientBase("Persistency") {}
    void componentConnected(CZyProxyBase&) override
    {
        notifyOn(DSYSPersistencyAdmin::UPD_ID_AdminState, true);
        notifyOn(DSYSPersistencyAdmin::UPD_ID_Profile, true);
        say("admin connected");
    }
    void componentDisconnected(CZyProxyBase&) override { say("admin disconnected"); }
    void onAdminStateUpdate(tZyUInt32 const& value, ZyServices::DataStateType const& state) override
    {
        if (state == ZyServices::DATA_STATE_VALID)
            say("state " + std::to_string(value));
    }
    void onProfileUpdate(tZyUInt8 const& value, ZyServices::DataStateType const& state) override
    {
        if (state == ZyServices::DATA_STATE_VALID)
            say("profile " + std::to_string(value));
    }
    void responseSetState(bool ok) override { say(std::string("setState ") + (ok ? "1" : "0")); }
    void requestSetStateFailed(ZyServices::ResultType result) override { sayFailed("setState", result); }
    void responseSetProfile(bool ok) override { say(std::string("setProfile ") + (ok ? "1" : "0")); }
    void requestSetProfileFailed(ZyServices::ResultType result) override { sayFailed("setProfile", result); }
    void responseSignal(bool ok) override { say(std::string("adminSignal ") + (ok ? "1" : "0")); }
    void requestSignalFailed(ZyServices::ResultType result) override { sayFailed("adminSignal", result); }
    void responseCopyProfile(tZyUInt32 value) override { say("copy " + std::to_string(value)); }
    void requestCopyProfileFailed(ZyServices::ResultType result) override { sayFailed("copy", result); }
    void responseDeleteProfiles(bool ok) override { say(std::string("delete ") + (ok ? "1" : "0")); }
    void requestDeleteProfilesFailed(ZyServices::ResultType result) override { sayFailed("delete", result); }
};

// Besides printing, this client remembers the operation ids the service hands out, because later
// requests have to quote them. The callbacks fill the two maps and command() reads them by the
// session id typed on stdin.
class CUser : public CDSYSPersistencyClientBase
{
public:
    CUser() : CDSYSPersistencyClientBase("Persistency") {}
    void componentConnected(CZyProxyBase&) override { say("client connected"); }
    void componentDisconnected(CZyProxyBase&) override { say("client disconnected"); }
    void informationReceiveData(tZyUInt32 operationId, tZyUInt32 scope, DSYSPersistency::tPacks const& packs) override
    {
        // Inside the callback getLastSequenceNumber() gives the register id that "login" used,
        // which makes it the map key. If data for session 5 arrives with operation id 900,
        // lastOperation[5] becomes 900 and a following "store 5 ..." sends 900. Newer data
        // overwrites the id.
        lastOperation[getLastSequenceNumber()] = operationId;
        say("data " + std::to_string(getLastSequenceNumber()) + packsText(scope, packs));
    }
    void informationReceiveSignal(tZyUInt32 operationId, tZyUInt32 scope, tZyUInt32 signal) override
    {
        // Signal ids go into their own map, so a signal between data and a "store" does not change
        // the id that the store uses; "answer" is the command that picks this one up.
        lastSignal[getLastSequenceNumber()] = operationId;
        say("signal " + std::to_string(getLastSequenceNumber()) + " " + std::to_string(scope) + " " +
            std::to_string(signal));
    }
    // The operation id of the answer is dropped, so the session keeps the id of its last data, and
    // a following "close" is sent under that one.
    void responseOpenExtraProfile(tZyUInt32, tZyUInt32 scope, DSYSPersistency::tPacks const& packs) override
    {
        say("open" + packsText(scope, packs));
    }
    void requestOpenExtraProfileFailed(ZyServices::ResultType result) override { sayFailed("open", result); }
    void responseExportProfile(tZyUInt32, tZyUInt32 scope, DSYSPersistency::tPacks const& packs) override
    {
        say("export" + packsText(scope, packs));
    }
    void requestExportProfileFailed(ZyServices::ResultType result) override { sayFailed("export", result); }
    void responseFlush(tZyInt32 result, tZyInt32 flushId) override
    {
        say("flush " + std::to_string(result) + " " + std::to_string(flushId));
    }
    void requestFlushFailed(ZyServices::ResultType result) override { sayFailed("flush", result); }

    // The operation ids of each register session's last data and last signal.
    std::map<int, tZyUInt32> lastOperation;
    std::map<int, tZyUInt32> lastSignal;
};

// Packs sent by this process differ in id, scope and bytes; the five numbers between scope and
// data are the same for all of them.
DSYSPersistency::PersistencyPack pack(tZyUInt32 id, tZyUInt32 scope, std::string const& bytes)
{
    // The buffer gets its full size up front and is then filled from offset 0. For empty text the
    // copy is skipped and the pack carries a buffer of size 0.
    CZyBuffer data(static_cast<unsigned int>(bytes.size()));
    if (!bytes.empty())
        data.copyTo(bytes.data(), static_cast<unsigned int>(bytes.size()), 0);
    return DSYSPersistency::PersistencyPack(id, scope, 1, 0, 0, 0, 0, data);
}

// The rest of the line as packs "ID:TEXT" of the scope.
void readPacks(std::istream& in, tZyUInt32 scope, DSYSPersistency::tPacks& packs)
{
    // This reads to the end of the line, so a caller must take its fixed arguments from the stream
    // beforehand. Blanks separate the items, which means a pack's text cannot contain one.
    std::string item;
    while (in >> item)
    {
        // The first colon splits the item, so "7:a:b" is pack 7 with text "a:b". Without a colon
        // the whole item is the id and the text is empty. The id part must begin with a number, as
        // std::stoul throws otherwise.
        std::size_t const colon = item.find(':');
        packs.push_back(pack(static_cast<tZyUInt32>(std::stoul(item.substr(0, colon))), scope,
                             colon == std::string::npos ? std::string() : item.substr(colon + 1)));
    }
}

// These four are null until "start" and again after the stop callback in main(). Commands that
// dereference them therefore need a "start" line before them.
std::unique_ptr<COnOffUser> sOnOff;
std::unique_ptr<CAdminUser> sAdmin;
std::unique_ptr<CUser> sUser;
std::unique_ptr<persclient::CFscUser> sFsc;

// Requests return a negative sequence when they were not sent. The extra line tells the driver of
// the process not to wait for an answer line.
void notSent(int sequence, char const* what)
{
    if (sequence < 0)
        say(std::string(what) + " not sent");
}

// One line is one command: the verb is taken first and the chosen branch reads its arguments from
// the same stream. Missing numbers come out as 0. "start" and "delete" are tested before the verb
// is offered to sFsc, and a verb that sFsc accepts never reaches the branches below it.
void command(std::string const& line)
{
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "start")
    {
        // A second "start" replaces the clients. In each line the new object is constructed before
        // reset() destroys the old one, so for a moment both exist.
        sOnOff.reset(new COnOffUser);
        sAdmin.reset(new CAdminUser);
        sUser.reset(new CUser);
        sFsc.reset(new persclient::CFscUser);
    }
    else if (verb == "delete")
    {
        tZyInt32 scope = 0;
        unsigned profile = 0;
        in >> scope >> profile;
        // readLogins() takes its input from the same stream, so scope and profile must already
        // have been read by the statement before; inside one argument list the order would not be
        // fixed.
        notSent(sAdmin->getProxy()->requestDeleteProfiles(*sAdmin, persclient::readLogins(in), scope,
                                                          static_cast<tZyUInt8>(profile)),
                "delete");
    }
    else if (sFsc && sFsc->command(verb, in))
    {
    }
    else if (verb == "trigger")
    {
        std::string name;
        in >> name;
        notSent(sOnOff->getProxy()->requestTriggerNewState(*sOnOff, CZyString(name.c_str())), "trigger");
    }
    else if (verb == "setState")
    {
        tZyInt32 state = 0;
        in >> state;
        notSent(sAdmin->getProxy()->requestSetState(*sAdmin, state), "setState");
    }
    else if (verb == "setProfile")
    {
        // The number is read as unsigned and narrowed afterwards, because extraction into a
        // character-sized type would take a single character instead of a number. A value above
        // 255 wraps, so 257 is sent as 1.
        unsigned profile = 0;
        in >> profile;
        notSent(sAdmin->getProxy()->requestSetProfile(*sAdmin, static_cast<tZyUInt8>(profile)), "setProfile");
    }
    else if (verb == "adminSignal")
    {
        tZyInt32 scope = 0, signal = 0;
        in >> scope >> signal;
        // With no names on the line this list stays empty and is sent that way.
        DSYSPersistency::tLogins clients;
        std::string item;
        while (in >> item)
        {
            // The split is at the first slash: "Radio/Main" becomes "Radio" and "Main", while
            // "Radio" alone gives an empty second part. Here substr(0, npos) returns the whole
            // item.
            std::size_t const slash = item.find('/');
            std::string const app = item.substr(0, slash);
            std::string const itf = slash == std::string::npos ? std::string() : item.substr(slash + 1);
            clients.push_back(DSYSPersistency::PersistencyLogin(CZyString(app.c_str()), CZyString(itf.c_str())));
        }
        notSent(sAdmin->getProxy()->requestSignal(*sAdmin, scope, signal, clients), "adminSignal");
    }
    else if (verb == "copy")
    {
        unsigned from = 0, to = 0;
        in >> from >> to;
        notSent(sAdmin->getProxy()->requestCopyProfile(*sAdmin, static_cast<tZyUInt8>(from), static_cast<tZyUInt8>(to)),
                "copy");
    }
    else if (verb == "login")
    {
        int id = 0;
        std::string app, itf;
        in >> id >> app >> itf;
        // Both notifications are requested under the session's id before the login, so they are in
        // place when the first data or signal for it arrives.
        sUser->notifyOn(DSYSPersistency::UPD_ID_informationReceiveData, true, id);
        sUser->notifyOn(DSYSPersistency::UPD_ID_informationReceiveSignal, true, id);
        sUser->getProxy()->registerLogin(id, CZyString(app.c_str()), CZyString(itf.c_str()));
    }
    else if (verb == "logout")
    {
        int id = 0;
        in >> id;
        // The remembered operation ids stay in the maps after a logout, so a later command naming
        // this session still sends the old ones.
        sUser->getProxy()->unregisterLogin(id);
    }
    else if (verb == "store" || verb == "fill" || verb == "answer")
    {
        int id = 0;
        tZyUInt32 scope = 0;
        in >> id >> scope;
        DSYSPersistency::tPacks packs;
        if (verb == "fill")
        {
            tZyUInt32 packId = 0;
            std::size_t size = 0;
            std::string bytes;
            in >> packId >> size >> bytes;
            // The larger of the two lengths is used so that padding never cuts the text: size 5
            // with "ab" gives "ab...", and size 1 with "ab" stays "ab".
            bytes.resize(std::max(size, bytes.size()), '.');
            packs.push_back(pack(packId, scope, bytes));
        }
        readPacks(in, scope, packs);
        // operator[] adds an entry of 0 for a session that has had no data or signal yet, so the
        // request then goes out with operation id 0.
        tZyUInt32 const operation = verb == "answer" ? sUser->lastSignal[id] : sUser->lastOperation[id];
        // No line is printed for a store, whether or not it was sent. A driver that needs a result
        // can follow it with "flush", which has an answer.
        sUser->getProxy()->requestStoreData(operation, static_cast<tZyInt32>(scope), packs);
    }
    else if (verb == "flush")
    {
        int id = 0;
        tZyUInt32 flushId = 0;
        tZyInt32 scope = 0;
        in >> id >> flushId >> scope;
        // The flush id comes back in responseFlush() and is printed there, which lets the driver
        // match an answer to its command.
        notSent(sUser->getProxy()->requestFlush(*sUser, sUser->lastOperation[id], flushId, scope), "flush");
    }
    else if (verb == "open" || verb == "export")
    {
        int id = 0;
        unsigned profile = 0;
        in >> id >> profile;
        tZyUInt8 const p = static_cast<tZyUInt8>(profile);
        tZyUInt32 const operation = sUser->lastOperation[id];
        // Both requests share arguments and result handling, so the verb itself serves as the
        // label of the "not sent" line.
        notSent(verb == "open" ? sUser->getProxy()->requestOpenExtraProfile(*sUser, operation, p)
                               : sUser->getProxy()->requestExportProfile(*sUser, operation, p),
                verb.c_str());
    }
    else if (verb == "close")
    {
        int id = 0;
        tZyUInt32 scope = 0;
        in >> id >> scope;
        DSYSPersistency::tPacks packs;
        readPacks(in, scope, packs);
        sUser->getProxy()->requestCloseExtraProfile(sUser->lastOperation[id], static_cast<tZyInt32>(scope), packs);
    }
    else if (verb == "import")
    {
        int id = 0;
        tZyUInt32 scope = 0;
        unsigned profile = 0;
        in >> id >> scope >> profile;
        DSYSPersistency::tPacks packs;
        // The profile stands before the packs on the command line because readPacks() consumes all
        // that follows, although the request takes the packs first.
        readPacks(in, scope, packs);
        sUser->getProxy()->requestImportProfile(sUser->lastOperation[id], static_cast<tZyInt32>(scope), packs,
                                                static_cast<tZyUInt8>(profile));
    }
    else if (verb == "sync")
        say("synced");
    else
        say("unknown command " + verb);
}
} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        std::string const a = argv[i];
        if (a == "-h" || a == "--help")
        {
            std::printf("usage: %s [framework options]\n"
                        "A test client of Persistency driven by commands on stdin (see the source).\n",
                        argv[0]);
            return 0;
        }
        // Options have to look like "--name=value": "--x=1" passes, while "--x" and "x=1" end the
        // process with status 2. Accepted ones are not interpreted here.
        if (a.compare(0, 2, "--") != 0 || a.find('=') == std::string::npos)
        {
            std::fprintf(stderr, "%s: unknown option %s\n", argv[0], argv[i]);
            return 2;
        }
    }
    char const* const client = "Persistency.DSYSPersistency";
    char const* const admin = "Persistency.DSYSPersistencyAdmin";
    char const* const onOff = "Persistency.DSYSOnOff";
    char const* const fsc = "Persistency.DSYSPersistencyFsc";
    // Each entry has to agree with its row in imports: the name, the second number of the address
    // and the number pair match, for instance 1 and 2, 4 for the client. A new interface needs
    // both rows and the counts of 4 raised.
    CZyComponentRegistry::CZyEntry const entries[] = {
        {client, CZyComponentAddress(kSender, 1), -1, false, true, 2, 4, true, true, false, false},
        {admin, CZyComponentAddress(kSender, 2), -1, false, true, 2, 1, true, true, false, false},
        {onOff, CZyComponentAddress(kSender, 3), -1, false, true, 1, 1, true, true, false, false},
        {fsc, CZyComponentAddress(kSender, 4), -1, false, true, 1, 0, true, true, false, false}};
    SZyDSIImportEntry imports[] = {SZyDSIImportEntry(client, 1, 2, 4, &DSYSPersistency::deserializeResponseEventDSI,
                                                     &DSYSPersistency::serializeRequestEventDSI),
                                   SZyDSIImportEntry(admin, 2, 2, 1, &DSYSPersistencyAdmin::deserializeResponseEventDSI,
                                                     &DSYSPersistencyAdmin::serializeRequestEventDSI),
                                   SZyDSIImportEntry(onOff, 3, 1, 1, &DSYSOnOff::deserializeResponseEventDSI,
                                                     &DSYSOnOff::serializeRequestEventDSI),
                                   SZyDSIImportEntry(fsc, 4, 1, 0, &DSYSPersistencyFsc::deserializeResponseEventDSI,
                                                     &DSYSPersistencyFsc::serializeRequestEventDSI)};
    // The configuration points into the imports array, which lives in this function's frame and so
    // outlasts the persRunLineProcess() call. The null and 0 in front mean that nothing is
    // exported.
    ZyApplication::SZyDSIConfig dsi = {nullptr, 0u, imports, 4u, kSender};
    CZyComponentMux::tCreator const creators[] = {nullptr};

    return persRunLineProcess(
        "PersServiceClient", "ClientThread", kSender, kService, creators, 1, CZyComponentRegistry(entries, 4), dsi,
        [](std::string const& line) { command(line); },
        []
        {
            // The clients are destroyed in this callback, not left to static destruction, which
            // would run after main() had returned and the framework run was over.
            sOnOff.reset();
            sAdmin.reset();
            sUser.reset();
            sFsc.reset();
        });
}
