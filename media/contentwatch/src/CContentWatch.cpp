#include <contentwatch/CContentWatch.hpp>
#include <contentwatch/CGContentWatchWorker.hpp>

#include <runtime/ZyThread.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

namespace
{
#define CW_SCOPE "ContentWatch_CContentWatch"
CZyTraceScopeDef sCtor(CW_SCOPE, "ctor");
CZyTraceScopeDef sDtor(CW_SCOPE, "dtor");
CZyTraceScopeDef sRegister(CW_SCOPE, "registerMcdRules");
CZyTraceScopeDef sUnregister(CW_SCOPE, "unregisterMcdRules");
CZyTraceScopeDef sEject(CW_SCOPE, "InitEjectRule");
CZyTraceScopeDef sProcess(CW_SCOPE, "processEvent");

char const* text(CZyString const& s)
{
    return s.getBuffer() != nullptr ? s.getBuffer() : "";
}
} // namespace

char const* const CContentWatch::sBuildId = "DMBUILDID:CONTENTWATCH:0";

CContentWatch::CContentWatch()
    : CContentWatchStub(), CZyComponent(), mEjectRuleRegistered(false), mWorkerThread(CZyThread::INVALID_CONTEXT_ID),
      mpRuleList(new CRuleListMgr)
{
    CZyTraceScope(sCtor).sendFormattedMessage("ContentWatch component created");
    CGMcdRuleEvent::addListener(*this);
}

CContentWatch::~CContentWatch()
{
    CZyTraceScope(sDtor).sendFormattedMessage("ContentWatch component destroyed");
    CGMcdRuleEvent::removeListener(*this);
    if (mWorkerThread != CZyThread::INVALID_CONTEXT_ID)
    {
        // The worker exists before start returns, so the stop reaches it.
        CZyThread::stop(mWorkerThread);
        CZyThread::join(mWorkerThread);
        mWorkerThread = CZyThread::INVALID_CONTEXT_ID;
    }
    delete mpRuleList;
}

void CContentWatch::InitEjectRule()
{
    if (mEjectRuleRegistered)
    {
        return;
    }
    mEjectRuleRegistered = mpRuleList->initEjectRule(CZyString(CRuleListMgr::sEjectRuleName));
    if (mEjectRuleRegistered)
    {
        CZyTraceScope(sEject).sendFormattedMessage("Eject rule has been registered");
    }
}

void CContentWatch::startOrWakeWorker()
{
    if (mWorkerThread == CZyThread::INVALID_CONTEXT_ID)
    {
        mWorkerThread = CGContentWatchWorker::start(mpRuleList);
    }
    else
    {
        CZyThread::wakeup(mWorkerThread);
    }
}

void CContentWatch::registerMcdRules(TZyVector<CZyString> const& ruleNames)
{
    CZyTraceScope const trace(sRegister);
    int const session = getCurrentSession();
    InitEjectRule();
    TZyVector<ContentWatch::McdRule> answer;
    answer.reserve(ruleNames.size());
    ContentWatch::McdRule record(ContentWatch::MCDSTATUS_INITIALIZING, CZyString(), CZyString());
    for (CZyString const& name : ruleNames)
    {
        if (name.getLength() == 0)
        {
            continue;
        }
        record.name = name;
        if (mpRuleList->addClient(name, session))
        {
            answer.push_back(record);
        }
    }
    startOrWakeWorker();
    // The answer goes to the requesting session only.
    clearActiveSessions();
    addActiveSession(session);
    responseMcdRules(answer);
    clearActiveSessions();
    addActiveSession(session);
    TZyVector<CZyString> paths;
    for (ContentWatch::McdRule const& rule : answer)
    {
        mpRuleList->getMatchedDevices(rule.name, paths);
        for (CZyString const& path : paths)
        {
            trace.sendFormattedMessage("registerMcdRules: Rule <%s> : MATCH for <%s>", text(rule.name), text(path));
            informationMedia(ContentWatch::McdRule(ContentWatch::MCDSTATUS_RULE_MATCH, rule.name, path));
        }
    }
    clearActiveSessions();
}

void CContentWatch::unregisterMcdRules(int sessionId)
{
    CZyTraceScope(sUnregister).sendFormattedMessage("unregisterMcdRules : session id %i", sessionId);
    mpRuleList->removeClient(sessionId);
}

void CContentWatch::processEvent(CGMcdRuleEvent const& event)
{
    CZyTraceScope const trace(sProcess);
    trace.sendFormattedMessage("processEvent : %i rule updates [build='%s']", static_cast<int>(event.mUpdates.size()),
                               sBuildId);
    for (McdRuleState const& update : event.mUpdates)
    {
        std::vector<tZyInt32> const* const sessions = mpRuleList->sessionsOf(update);
        if (sessions == nullptr || sessions->empty())
        {
            trace.sendFormattedMessage("processEvent : Rule <%s>: status <%s>, path <%s> : no clients to notify",
                                       text(update.ruleName), mcdStatusName(update.status), text(update.path));
            continue;
        }
        // A copy: "Main" alone changes the sessions, but not under this loop's feet.
        std::vector<tZyInt32> const targets = *sessions;
        for (tZyInt32 s : targets)
        {
            addActiveSession(s);
        }
        trace.sendFormattedMessage("processEvent : Rule <%s>: status <%s>, path <%s> notify_cnt %i",
                                   text(update.ruleName), mcdStatusName(update.status), text(update.path),
                                   static_cast<int>(targets.size()));
        informationMedia(ContentWatch::McdRule(update.status, update.ruleName, update.path));
        clearActiveSessions();
    }
}

namespace contentwatch
{
CZyComponent* createComponent()
{
    return new CContentWatch;
}
} // namespace contentwatch
