// A framework process that exports "Persistency.DSYSPersistency",
// "Persistency.DSYSPersistencyAdmin" and "Persistency.DSYSPersistencyFsc" from
// test implementations in its service thread "Persistency". Prints "ready",
// then every request it gets; stdin: "answer" (the pending flush gets result
// 0), "profile N", "data KEY OPID N" (N packs to the session of the key),
// "signal KEY OPID SIGNAL", "fsc-answer OK" (answers the pending request of
// the factory-settings interface; a read gets two records), "quit".
#include <persistency/PersStubWrapper.hpp>

#include <interfaces/DSYSPersistencyAdminStub.hpp>
#include <interfaces/DSYSPersistencyFscStub.hpp>

#include <model/ZyComponent.hpp>
#include "PersProcess.hpp"

#include <testkit/FrameworkProcess.hpp>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace
{
unsigned short const kSender = 1, kService = 3;

void say(std::string const& line)
{
    persSay(line);
}

// " N id:text ..." of packs.
std::string packText(DSYSPersistency::tPacks const& packs)
{
    std::string line = " " + std::to_string(packs.size());
    for (std::size_t i = 0; i < packs.size(); ++i)
    {
        CZyBuffer const& d = packs[i].data;
        line += " " + std::to_string(packs[i].id) + ":" + persBytes(d);
    }
    return line;
}

// " N app/itf ..." of logins.
std::string loginText(DSYSPersistency::tLogins const& logins)
{
    std::string line = " " + std::to_string(logins.size());
    for (std::size_t i = 0; i < logins.size(); ++i)
        line += std::string(" ") + logins[i].applicationName.getBuffer() + "/" + logins[i].interfaceName.getBuffer();
    return line;
}

class CTestPersistency : public CPersStubWrapper
{
public:
    CTestPersistency() { sInstance.store(this); }
    ~CTestPersistency() override { sInstance.store(nullptr); }
    void registerLogin(CZyString const& app, CZyString const& itf) override { login("login", app, itf); }
    void registerLoginWithRelease(CZyString const& app, CZyString const& itf) override
    {
        login("login-release", app, itf);
    }
    void unregisterLogin(int session) override { logout("unregister", session); }
    void unregisterLoginWithRelease(int session) override { logout("unregister-release", session); }
    void requestStoreData(tZyUInt32 operationId, tZyInt32 scope, DSYSPersistency::tPacks const& packs) override
    {
        say("store " + std::to_string(operationId) + " " + std::to_string(scope) + packText(packs));
    }
    void requestOpenExtraProfile(tZyUInt32 operationId, tZyUInt8 profile) override
    {
        say("requestOpenExtraProfile " + std::to_string(operationId) + " " + std::to_string(profile));
    }
    void requestCloseExtraProfile(tZyUInt32 operationId, tZyInt32 scope, DSYSPersistency::tPacks const& packs) override
    {
        say("requestCloseExtraProfile " + std::to_string(operationId) + " " + std::to_string(scope) + packText(packs));
    }
    // Stays pending until "answer".
    void requestFlush(tZyUInt32 operationId, tZyUInt32 flushId, tZyInt32 scope) override
    {
        mFlushId = static_cast<tZyInt32>(flushId);
        say("flush " + std::to_string(operationId) + " " + std::to_string(flushId) + " " + std::to_string(scope));
    }
    void requestImportProfile(tZyUInt32 operationId, tZyInt32 scope, DSYSPersistency::tPacks const& packs,
                              tZyUInt8 profile) override
    {
        say("requestImportProfile " + std::to_string(operationId) + " " + std::to_string(scope) + packText(packs) +
            " profile " + std::to_string(profile));
    }
    void requestExportProfile(tZyUInt32 operationId, tZyUInt8 profile) override
    {
        say("requestExportProfile " + std::to_string(operationId) + " " + std::to_string(profile));
    }
    void answerFlush() { responseFlush(0, mFlushId); }
    // To the one registration of the key.
    void sendData(int key, tZyUInt32 operationId, int n)
    {
        DSYSPersistency::tPacks packs;
        for (int i = 0; i < n; ++i)
        {
            std::string const text = "s" + std::to_string(i);
            CZyBuffer const data = persBuffer(text);
            packs.push_back(DSYSPersistency::PersistencyPack(static_cast<tZyUInt32>(10 + i), 4, 1, 2, 3, 0, 0, data));
        }
        addActiveSession(key);
        informationReceiveData(operationId, 4, packs);
        clearActiveSessions();
    }
    void sendSignal(int key, tZyUInt32 operationId, tZyUInt32 signal)
    {
        addActiveSession(key);
        informationReceiveSignal(operationId, 4, signal);
        clearActiveSessions();
    }
    static std::atomic<CTestPersistency*> sInstance;

private:
    void login(char const* what, CZyString const& app, CZyString const& itf)
    {
        say(std::string(what) + " " + app.getBuffer() + " " + itf.getBuffer() + " key " +
            std::to_string(registerCurrentSession()));
    }
    void logout(char const* what, int session)
    {
        say(std::string(what) + " key " + std::to_string(processUnregisterRequest(session)));
    }
    tZyInt32 mFlushId = 0;
};
std::atomic<CTestPersistency*> CTestPersistency::sInstance(nullptr);

class CTestAdmin : public CDSYSPersistencyAdminStub
{
public:
    CTestAdmin() { sInstance.store(this); }
    ~CTestAdmin() override { sInstance.store(nullptr); }
    void requestSetState(tZyInt32 state) override { say("requestSetState " + std::to_string(state)); }
    void requestSetProfile(tZyUInt8 profile) override { say("requestSetProfile " + std::to_string(profile)); }
    void requestCopyProfile(tZyUInt8 from, tZyUInt8 to) override
    {
        say("requestCopyProfile " + std::to_string(from) + " " + std::to_string(to));
    }
    void requestSignal(tZyInt32 scope, tZyInt32 signal, DSYSPersistency::tLogins const& clients) override
    {
        say("requestSignal " + std::to_string(scope) + " " + std::to_string(signal) + loginText(clients));
    }
    void requestDeleteProfiles(DSYSPersistency::tLogins const& clients, tZyInt32 scope, tZyUInt8 profile) override
    {
        say("requestDeleteProfiles" + loginText(clients) + " " + std::to_string(scope) + " " + std::to_string(profile));
    }
    static std::atomic<CTestAdmin*> sInstance;
};
std::atomic<CTestAdmin*> CTestAdmin::sInstance(nullptr);

// " N app/itf ..." of client keys.
std::string keyText(DSYSPersistency::tClientKeys const& keys)
{
    std::string line = " " + std::to_string(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        line += std::string(" ") + keys[i].applicationName.getBuffer() + "/" + keys[i].interfaceName.getBuffer() + "/" +
                std::to_string(keys[i].scope) + "/" + std::to_string(keys[i].profile) + "/" +
                std::to_string(keys[i].id);
    return line;
}

// Each request stays pending until "fsc-answer".
class CTestFsc : public CDSYSPersistencyFscStub
{
public:
    CTestFsc() { sInstance.store(this); }
    ~CTestFsc() override { sInstance.store(nullptr); }
    void requestSetFactorySettings(tZyInt32 scope, DSYSPersistency::tClientData const& items) override
    {
        std::string line = "requestSetFactorySettings " + std::to_string(scope) + " " + std::to_string(items.size());
        for (std::size_t i = 0; i < items.size(); ++i)
        {
            DSYSPersistency::PersistencyClientData const& r = items[i];
            line += std::string(" ") + r.applicationName.getBuffer() + "/" + r.interfaceName.getBuffer() + "/" +
                    std::to_string(r.scope) + "/" + std::to_string(r.profile) + "/" + std::to_string(r.id) + "/" +
                    std::to_string(r.version) + "/" + std::to_string(r.operation) + "/" + std::to_string(r.index) +
                    ":" + persBytes(r.data);
        }
        hold(eSet, line);
    }
    void requestGetFactorySettings(tZyInt32 scope, DSYSPersistency::tClientKeys const& filter) override
    {
        hold(eGet, "requestGetFactorySettings " + std::to_string(scope) + keyText(filter));
    }
    void requestResetToFactorySettings(DSYSPersistency::tClientKeys const& filter) override
    {
        hold(eFactory, "requestResetToFactorySettings" + keyText(filter));
    }
    void requestResetToDefaultSettings(DSYSPersistency::tClientKeys const& filter) override
    {
        hold(eDefault, "requestResetToDefaultSettings" + keyText(filter));
    }
    void answer(bool ok)
    {
        prepareResponse(mPending);
        switch (mKind)
        {
        case eSet:
            responseSetFactorySettings(ok);
            break;
        case eFactory:
            responseResetToFactorySettings(ok);
            break;
        case eDefault:
            responseResetToDefaultSettings(ok);
            break;
        case eGet:
        {
            DSYSPersistency::tClientData records;
            records.push_back(DSYSPersistency::PersistencyClientData("A", "I", 4, 255, 11, 1, 0, 0, persBuffer("fs")));
            records.push_back(DSYSPersistency::PersistencyClientData("B", "J", 8, 1, 12, 2, 320, 0, CZyBuffer()));
            responseGetFactorySettings(records);
            break;
        }
        }
    }
    static std::atomic<CTestFsc*> sInstance;

private:
    enum Kind
    {
        eSet,
        eGet,
        eFactory,
        eDefault
    };
    void hold(Kind kind, std::string const& line)
    {
        mKind = kind;
        mPending = unblockRequest();
        say(line);
    }
    Kind mKind = eSet;
    int mPending = 0;
};
std::atomic<CTestFsc*> CTestFsc::sInstance(nullptr);

struct CClientComponent : CZyComponent
{
    CTestPersistency stub;
};
struct CAdminComponent : CZyComponent
{
    CTestAdmin stub;
};
CZyComponent* createClientStub()
{
    return new CClientComponent;
}
CZyComponent* createAdminStub()
{
    return new CAdminComponent;
}
struct CFscComponent : CZyComponent
{
    CTestFsc stub;
};
CZyComponent* createFscStub()
{
    return new CFscComponent;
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
        {client, CZyComponentAddress(kService, 1), 1, true, false, 2, 4, true, true, false, false},
        {admin, CZyComponentAddress(kService, 2), 2, true, false, 2, 1, true, true, false, false},
        {fsc, CZyComponentAddress(kService, 3), 3, true, false, 1, 0, true, true, false, false}};
    SZyDSIExportEntry exports[] = {
        {client, CZyComponentAddress(kService, 1), 2, 4, &DSYSPersistency::deserializeRequestEventDSI,
         &DSYSPersistency::serializeResponseEventDSI, client, true},
        {admin, CZyComponentAddress(kService, 2), 2, 1, &DSYSPersistencyAdmin::deserializeRequestEventDSI,
         &DSYSPersistencyAdmin::serializeResponseEventDSI, admin, true},
        {fsc, CZyComponentAddress(kService, 3), 1, 0, &DSYSPersistencyFsc::deserializeRequestEventDSI,
         &DSYSPersistencyFsc::serializeResponseEventDSI, fsc, true}};
    ZyApplication::SZyDSIConfig dsi = {exports, 3u, nullptr, 0u, kSender};
    CZyComponentMux::tCreator const creators[] = {nullptr, &createClientStub, &createAdminStub, &createFscStub};

    return persRunLineProcess(
        "Persistency", "Persistency", kSender, kService, creators, 4, CZyComponentRegistry(entries, 3), dsi,
        [](std::string const& line)
        {
            std::istringstream in(line);
            std::string verb;
            in >> verb;
            CTestPersistency* const user = CTestPersistency::sInstance.load();
            if (line == "answer" && user != nullptr)
                user->answerFlush();
            else if ((verb == "data" || verb == "signal") && user != nullptr)
            {
                int key = 0;
                tZyUInt32 operationId = 0, value = 0;
                in >> key >> operationId >> value;
                if (verb == "data")
                    user->sendData(key, operationId, static_cast<int>(value));
                else
                    user->sendSignal(key, operationId, value);
            }
            else if (verb == "fsc-answer" && CTestFsc::sInstance.load() != nullptr)
            {
                int ok = 0;
                in >> ok;
                CTestFsc::sInstance.load()->answer(ok != 0);
            }
            else if (line.compare(0, 8, "profile ") == 0 && CTestAdmin::sInstance.load() != nullptr)
                CTestAdmin::sInstance.load()->setProfile(static_cast<tZyUInt8>(std::stoi(line.substr(8))));
            say("done " + line);
        });
}
