#ifndef CONTENTWATCH_CCONTENTWATCHTESTCLIENT_HPP
#define CONTENTWATCH_CCONTENTWATCHTESTCLIENT_HPP

// ContentWatch's own client of its interface, driven by the debug commands
// "ContentWatch_registerMcdRules", "ContentWatch_unregisterMcdRules" and
// "ContentWatch_printSessionInfos". It keeps what each session is told and
// writes everything as "[CB]" trace lines. The commands arrive in the trace
// thread and are handed to the thread of CContentWatchDebug, where the proxy
// lives and its answers arrive.
#include <interfaces/ContentWatchClientBase.hpp>

#include <runtime/ZyTypedEvent.hpp>

#include <corekit/ZyString.hpp>

#include <memory>
#include <string>
#include <vector>

class CContentWatchTestClient : public CContentWatchClientBase
{
public:
    struct RuleRecord
    {
        std::string name;
        std::vector<std::string> paths;
    };
    struct TestSession
    {
        int sessionId;
        std::vector<RuleRecord> rules;
    };

    CContentWatchTestClient();
    ~CContentWatchTestClient() override;
    CContentWatchTestClient(CContentWatchTestClient const&) = delete;
    CContentWatchTestClient& operator=(CContentWatchTestClient const&) = delete;

    void registerRules(std::string const& ruleStr);
    void unregister(int sessionId);
    void printSessionInfos();

    void processEvent(CContentWatchNotificationEvent const& delivery) override;
    void componentConnected(CZyProxyBase&) override {}
    void componentDisconnected(CZyProxyBase&) override {}

    std::vector<TestSession> const& sessions() const { return mSessions; }

private:
    bool makeProxy();
    void onRules(int session, TZyVector<ContentWatch::McdRule> const& rules);
    void onMedia(int session, ContentWatch::McdRule const& rule);
    TestSession* find(int session);

    std::vector<TestSession> mSessions;
    std::string mRole;
    bool mFirstUse;
    int mNextRegisterId;
};

class CContentWatchDebugEvent : public TZyTypedEvent<CContentWatchDebugEvent>
{
public:
    enum ECommand
    {
        REGISTER,
        UNREGISTER,
        PRINT
    };
    CContentWatchDebugEvent(int command, int value, CZyString const& text)
        : mCommand(command), mValue(value), mText(text)
    {
    }

    int mCommand;
    int mValue;
    CZyString mText;
    static CZyClassID const sClassID;
};

// Takes the debug commands in the thread that built it; one at a time.
class CContentWatchDebug : public IZyTypedEventConsumer<CContentWatchDebugEvent>
{
public:
    CContentWatchDebug();
    ~CContentWatchDebug() override;
    CContentWatchDebug(CContentWatchDebug const&) = delete;
    CContentWatchDebug& operator=(CContentWatchDebug const&) = delete;

    void processEvent(CContentWatchDebugEvent const& event) override;

private:
    std::unique_ptr<CContentWatchTestClient> mpClient;
};

#endif
