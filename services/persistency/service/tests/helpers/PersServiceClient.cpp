// A framework process with clients of the Persistency program's life-cycle,
// admin and client interfaces in its service thread. Prints "ready", then
// what its clients see, one line each: "onoff STATE", "trigger 0|1",
// "trigger failed R", "state N", "setState 0|1", "copy failed R",
// "copy V", "data REGISTER-ID SCOPE N id:major.minor.patch:text ...",
// "flush RESULT FLUSH-ID", "flush failed R".
// stdin: "trigger NAME", "setState N", "copy FROM TO", "login ID APP IF",
// "logout ID", "store ID SCOPE PACK-ID:TEXT ..." and "fill ID SCOPE PACK-ID
// SIZE TEXT" (TEXT padded with '.' to SIZE bytes), both under the operation
// id of the session's last data, "flush ID FLUSH-ID SCOPE", "sync" (answers
// "synced" after the lines before it ran), "quit".
#include <interfaces/DSYSOnOffClientBase.hpp>
#include <interfaces/DSYSPersistencyAdminClientBase.hpp>
#include <interfaces/DSYSPersistencyClientBase.hpp>

#include "../../../tests/helpers/PersProcess.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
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

std::string text(CZyBuffer const& b)
{
    // An empty buffer yields an empty string without touching its data pointer. Otherwise the
    // explicit length keeps zero bytes that would end a C string early.
    return b.getSize() == 0 ? std::string() : std::string(reinterpret_cast<char const*>(b.getData()), b.getSize());
}

class COnOffUser : public CDSYSOnOffClientBase
{
public:
    COnOffUser() : CDSYSOnOffClientBase("Persistency") {}
    void componentConnected(CZyProxyBase&) override
    {
        // Subscribing inside the connect callback means that the request is repeated whenever the
        // proxy connects again.
        notifyOn(DSYSOnOff::UPD_ID_currentOperatingState, true);
        say("onoff connected");
    }
    void componentDisconnected(CZyProxyBase&) override { say("onoff disconnected"); }
    void onCurrentOperatingStateUpdate(CZyString const& value, ZyServices::DataStateType const& state) override
    {
        // The value is read and printed only in the valid state; updates in other states leave no
        // trace in the output.
        if (state == ZyServices::DATA_STATE_VALID)
            say(std::string("onoff ") + value.getBuffer());
    }
    void responseTriggerNewState(bool ok) override { say(std::string("trigger ") + (ok ? "1" : "0")); }
    void requestTriggerNewStateFailed(ZyServices::ResultType result) override
    {
        say("trigger failed " + std::to_string(result));
    }
};

// Requests sent by command() name *sAdmin as the receiver, so each outcome arrives in one of these
// callbacks after command() has returned or, for a request not sent, is printed by command()
// itself.
class CAdminUser : public CDSYSPersistencyAdminClientBase
{
public:
    CAdminUser() : CDSYSPersistencyAdminClientBase("Persistency") {}
    void componentConnected(CZyProxyBase&) override
    {
        notifyOn(DSYSPersistencyAdmin::UPD_ID_AdminState, true);
        say("admin connected");
    }
    void componentDisconnected(CZyProxyBase&) override { say("admin disconnected"); }
    void onAdminStateUpdate(tZyUInt32 const& value, ZyServices::DataStateType const& state) override
    {
        if (state == ZyServices::DATA_STATE_VALID)
            say("state " + std::to_string(value));
    }
    void responseSetState(bool ok) override { say(std::string("setState ") + (ok ? "1" : "0")); }
    void requestSetStateFailed(ZyServices::ResultType result) override
    {
        say("setState failed " + std::to_string(result));
    }
    void responseCopyProfile(tZyUInt32 value) override { say("copy " + std::to_string(value)); }
    void requestCopyProfileFailed(ZyServices::ResultType result) override
    {
        say("copy failed " + std::to_string(result));
    }
};

class CUser : public CDSYSPersistencyClientBase
{
public:
    CUser() : CDSYSPersistencyClientBase("Persistency") {}
    void componentConnected(CZyProxyBase&) override { say("client connected"); }
    void componentDisconnected(CZyProxyBase&) override { say("client disconnected"); }
    void informationReceiveData(tZyUInt32 operationId, tZyUInt32 scope, DSYSPersistency::tPacks const& packs) override
    {
        // The sequence number seen in this callback is the register id given at "login". Data for
        // session 3 with operation id 40 sets lastOperation[3] to 40, and "store 3 ..." or "flush
        // 3 ..." then sends 40 until newer data replaces it.
        lastOperation[getLastSequenceNumber()] = operationId;
        std::string line = "data " + std::to_string(getLastSequenceNumber()) + " " + std::to_string(scope) + " " +
                           std::to_string(packs.size());
        // Packs are appended in list order, each with a leading blank. An empty list leaves the
        // line ending in the count 0.
        for (std::size_t i = 0; i < packs.size(); ++i)
        {
            DSYSPersistency::PersistencyPack const& p = packs[i];
            line += " " + std::to_string(p.id) + ":" + std::to_string(p.versionMajor) + "." +
                    std::to_string(p.versionMinor) + "." + std::to_string(p.versionPatch) + ":" + text(p.data);
        }
        say(line);
    }
    void responseFlush(tZyInt32 result, tZyInt32 flushId) override
    {
        say("flush " + std::to_string(result) + " " + std::to_string(flushId));
    }
    void requestFlushFailed(ZyServices::ResultType result) override { say("flush failed " + std::to_string(result)); }

    // The operation id of each register session's last data.
    std::map<int, tZyUInt32> lastOperation;
};

DSYSPersistency::PersistencyPack pack(tZyUInt32 id, tZyUInt32 scope, std::string const& bytes)
{
    // The buffer is created at its final size and filled from offset 0; empty text leaves it at
    // size 0 with no copy made.
    CZyBuffer data(static_cast<unsigned int>(bytes.size()));
    if (!bytes.empty())
        data.copyTo(bytes.data(), static_cast<unsigned int>(bytes.size()), 0);
    return DSYSPersistency::PersistencyPack(id, scope, 1, 0, 0, 0, 0, data);
}

// All three stay null until the "start" command, so the commands that use them must come after it.
// The stop callback in main() empties them again.
std::unique_ptr<COnOffUser> sOnOff;
std::unique_ptr<CAdminUser> sAdmin;
std::unique_ptr<CUser> sUser;

// The branches share one stream: each reads its fixed arguments in order, and a number missing
// from the line comes out as 0. An unrecognised verb is echoed back, so a mistyped command shows
// in the output.
void command(std::string const& line)
{
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "start")
    {
        // Repeating "start" builds a new client before the old one in the same pointer is
        // destroyed, and a new CUser begins with no remembered operation ids.
        sOnOff.reset(new COnOffUser);
        sAdmin.reset(new CAdminUser);
        sUser.reset(new CUser);
    }
    else if (verb == "trigger")
    {
        std::string name;
        in >> name;
        // A negative return means that the request was not sent, so this line takes the place of
        // the answer the driver would otherwise wait for.
        if (sOnOff->getProxy()->requestTriggerNewState(*sOnOff, CZyString(name.c_str())) < 0)
            say("trigger not sent");
    }
    else if (verb == "setState")
    {
        tZyInt32 state = 0;
        in >> state;
        if (sAdmin->getProxy()->requestSetState(*sAdmin, state) < 0)
            say("setState not sent");
    }
    else if (verb == "copy")
    {
        // Profiles are read as unsigned and cast later, since extracting into a character-sized
        // type would read one character. Values above 255 wrap, so 256 becomes 0.
        unsigned from = 0, to = 0;
        in >> from >> to;
        if (sAdmin->getProxy()->requestCopyProfile(*sAdmin, static_cast<tZyUInt8>(from), static_cast<tZyUInt8>(to)) < 0)
            say("copy not sent");
    }
    else if (verb == "login")
    {
        int id = 0;
        std::string app, itf;
        in >> id >> app >> itf;
        // The data notification for this id is requested before registerLogin(), so that it is
        // already in place when the login brings its first data.
        sUser->notifyOn(DSYSPersistency::UPD_ID_informationReceiveData, true, id);
        sUser->getProxy()->registerLogin(id, CZyString(app.c_str()), CZyString(itf.c_str()));
    }
    else if (verb == "logout")
    {
        int id = 0;
        in >> id;
        // The session's entry in lastOperation is kept, so a "store" after the logout still goes
        // out under the last id received.
        sUser->getProxy()->unregisterLogin(id);
    }
    else if (verb == "store" || verb == "fill")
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
            // Text longer than the size is kept whole: size 4 with "abc" gives "abc.", and size 2
            // with "abc" stays "abc".
            bytes.resize(std::max(size, bytes.size()), '.');
            packs.push_back(pack(packId, scope, bytes));
        }
        std::string item;
        // This loop also runs for "fill", so further packs may follow the padded one. It reads to
        // the end of the line and splits at blanks.
        while (in >> item)
        {
            // Splitting at the first colon lets the text hold more of them: "4:x:y" is pack 4 with
            // "x:y". An item without a colon is an id with empty text, and std::stoul throws if
            // the id does not start with a number.
            std::size_t const colon = item.find(':');
            packs.push_back(pack(static_cast<tZyUInt32>(std::stoul(item.substr(0, colon))), scope,
                                 colon == std::string::npos ? std::string() : item.substr(colon + 1)));
        }
        // A session without data so far gets a new map entry of 0, and that is the operation id
        // sent. Nothing is printed for the store itself; "flush" is the command with an answer.
        sUser->getProxy()->requestStoreData(sUser->lastOperation[id], static_cast<tZyInt32>(scope), packs);
    }
    else if (verb == "flush")
    {
        int id = 0;
        tZyUInt32 flushId = 0;
        tZyInt32 scope = 0;
        in >> id >> flushId >> scope;
        if (sUser->getProxy()->requestFlush(*sUser, sUser->lastOperation[id], flushId, scope) < 0)
            say("flush not sent");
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
            std::printf("usage: %s [framework options]\n", argv[0]);
            return 0;
        }
        // An argument must start with "--" and contain "=", so "--a=b" is accepted and "--a" ends
        // the process with status 2.
        if (a.compare(0, 2, "--") != 0 || a.find('=') == std::string::npos)
        {
            std::fprintf(stderr, "%s: unknown option %s\n", argv[0], argv[i]);
            return 2;
        }
    }
    char const* const client = "Persistency.DSYSPersistency";
    char const* const admin = "Persistency.DSYSPersistencyAdmin";
    char const* const onOff = "Persistency.DSYSOnOff";
    // The numbers here are repeated in imports: the second part of each address is 1, 2 or 3, and
    // the pair after the flags is 2, 4 for the client. Both tables and their counts of 3 have to
    // change together.
    CZyComponentRegistry::CZyEntry const entries[] = {
        {client, CZyComponentAddress(kSender, 1), -1, false, true, 2, 4, true, true, false, false},
        {admin, CZyComponentAddress(kSender, 2), -1, false, true, 2, 1, true, true, false, false},
        {onOff, CZyComponentAddress(kSender, 3), -1, false, true, 1, 1, true, true, false, false}};
    SZyDSIImportEntry imports[] = {SZyDSIImportEntry(client, 1, 2, 4, &DSYSPersistency::deserializeResponseEventDSI,
                                                     &DSYSPersistency::serializeRequestEventDSI),
                                   SZyDSIImportEntry(admin, 2, 2, 1, &DSYSPersistencyAdmin::deserializeResponseEventDSI,
                                                     &DSYSPersistencyAdmin::serializeRequestEventDSI),
                                   SZyDSIImportEntry(onOff, 3, 1, 1, &DSYSOnOff::deserializeResponseEventDSI,
                                                     &DSYSOnOff::serializeRequestEventDSI)};
    // Only a pointer to imports is stored, so that array must live until persRunLineProcess()
    // returns, which it does as a local of main().
    ZyApplication::SZyDSIConfig dsi = {nullptr, 0u, imports, 3u, kSender};
    CZyComponentMux::tCreator const creators[] = {nullptr};

    return persRunLineProcess(
        "PersServiceClient", "ClientThread", kSender, kService, creators, 1, CZyComponentRegistry(entries, 3), dsi,
        [](std::string const& line) { command(line); },
        []
        {
            // Releasing the clients here ends them before main() returns; as globals they would
            // otherwise last until static destruction.
            sOnOff.reset();
            sAdmin.reset();
            sUser.reset();
        });
}
