#include <contentwatch/CContentWatchTestClient.hpp>

#include <contentwatch/CMCDRule.hpp>

#include <runtime/ZyThread.hpp>

#include <tapclient/ZyTraceCallbackDef.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <algorithm>
#include <atomic>

CZyClassID const CContentWatchDebugEvent::sClassID("CContentWatchDebugEvent");

namespace
{
using ZyTraceCallbackType::INTEGER;
using ZyTraceCallbackType::STRING;

CZyTraceScopeDef sCb("ContentWatch_CContentWatch", "callbacks");

char const kInterface[] = "ContentWatch";

std::atomic<unsigned short> sTarget{CZyThread::CURRENT_CONTEXT_ID};

int send(int command, int value, CZyString const& text = CZyString())
{
    unsigned short const target = sTarget.load();
    if (target == CZyThread::CURRENT_CONTEXT_ID)
    {
        return -1;
    }
    return (new CContentWatchDebugEvent(command, value, text))->send(target) ? 0 : -1;
}

int registerCmd(int);
int unregisterCmd(int);
int printCmd(int);

CZyTraceCallbackDef gRegisterDef(&registerCmd, "ContentWatch_registerMcdRules",
                                 "Get notified on the state of specified rules (see messages with [CB] prefix)\n"
                                 "@param ruleStr space-separated list of rule names to monitor");
CZyTraceCallbackParam gRegisterRules(gRegisterDef, "ruleStr", STRING);
CZyTraceCallbackDef gUnregisterDef(&unregisterCmd, "ContentWatch_unregisterMcdRules",
                                   "Remove notification on MCD rules (get rid of messages with [CB] prefix)\n"
                                   "@param sessionId id of the session to unregister or 0 to unregister all");
CZyTraceCallbackParam gUnregisterSession(gUnregisterDef, "sessionId", INTEGER);
CZyTraceCallbackDef gPrintDef(&printCmd, "ContentWatch_printSessionInfos",
                              "Print information on all registered sessions/rules");

int registerCmd(int)
{
    CZyString text;
    if (!gRegisterDef.getString(gRegisterRules, text))
    {
        text = CZyString("");
    }
    return send(CContentWatchDebugEvent::REGISTER, 0, text);
}

int unregisterCmd(int argument)
{
    int session = argument;
    gUnregisterDef.getInt(gUnregisterSession, session);
    return send(CContentWatchDebugEvent::UNREGISTER, session);
}

int printCmd(int)
{
    return send(CContentWatchDebugEvent::PRINT, 0);
}

char const* text(CZyString const& s)
{
    return s.getBuffer() != nullptr ? s.getBuffer() : "";
}

// The lower bound of a range of count sections.
int lower(std::size_t count)
{
    return count == 0 ? 0 : 1;
}
} // namespace

CContentWatchTestClient::CContentWatchTestClient()
    : CContentWatchClientBase(kInterface, true), mSessions(), mRole(kInterface), mFirstUse(true), mNextRegisterId(0)
{
}

CContentWatchTestClient::~CContentWatchTestClient() {}

bool CContentWatchTestClient::makeProxy()
{
    if (mpProxy != nullptr)
    {
        return true;
    }
    if (mFirstUse)
    {
        mFirstUse = false;
        TZyVector<CZyString> roles;
        CZyProxyBase::getAvailableRoles(CZyString(kInterface), roles);
        if (roles.size() == 1)
        {
            mRole = text(roles[0]);
        }
        else if (roles.size() > 1)
        {
            bool known = false;
            for (CZyString const& r : roles)
            {
                known = known || mRole == text(r);
            }
            if (!known)
            {
                mRole = text(roles[0]);
            }
        }
    }
    mpProxy = CContentWatchProxy::createProxy(mRole.c_str(), *this);
    return mpProxy != nullptr;
}

CContentWatchTestClient::TestSession* CContentWatchTestClient::find(int session)
{
    for (TestSession& s : mSessions)
    {
        if (s.sessionId == session)
        {
            return &s;
        }
    }
    return nullptr;
}

void CContentWatchTestClient::registerRules(std::string const& ruleStr)
{
    CZyTraceScope const trace(sCb);
    TZyVector<CZyString> names;
    std::size_t from = 0;
    while (from <= ruleStr.size())
    {
        std::size_t const blank = std::min(ruleStr.find(' ', from), ruleStr.size());
        if (blank > from)
        {
            names.push_back(CZyString(ruleStr.substr(from, blank - from).c_str()));
        }
        from = blank + 1;
    }
    if (names.size() == 0)
    {
        trace.sendFormattedError("[CB] : invalid input string <%s>. Expect space-separated list of rule names",
                                 ruleStr.c_str());
        return;
    }
    if (!makeProxy())
    {
        trace.sendFormattedError("[CB] CContentWatchProxy::createProxy failed!");
        return;
    }
    // The register id names the session from the request on.
    int const session = ++mNextRegisterId;
    notifyOn(ContentWatch::UPD_ID_responseMcdRules, true, session);
    notifyOn(ContentWatch::UPD_ID_informationMedia, true, session);
    mpProxy->registerMcdRules(session, names);
    trace.sendFormattedWarning("[CB][SessionId=%i] Registered for notification on %i rules (<%s>)", session,
                               static_cast<int>(names.size()), ruleStr.c_str());
    if (find(session) != nullptr)
    {
        trace.sendFormattedError("[CB] : session id %i is already known!", session);
        return;
    }
    mSessions.push_back(TestSession{session, {}});
}

void CContentWatchTestClient::unregister(int sessionId)
{
    CZyTraceScope const trace(sCb);
    if (mpProxy == nullptr)
    {
        trace.sendFormattedError("[CB] No ContentWatch proxy available! (Calling unregister without prior register "
                                 "call ?)");
        return;
    }
    if (sessionId >= 1)
    {
        trace.sendFormattedWarning("[CB][SessionId=%i] Unregister...", sessionId);
        mpProxy->unregisterMcdRules(sessionId);
        for (std::size_t i = 0; i < mSessions.size(); ++i)
        {
            if (mSessions[i].sessionId == sessionId)
            {
                mSessions.erase(mSessions.begin() + static_cast<long>(i));
                return;
            }
        }
        trace.sendFormattedError("[CB] : invalid session id %i!", sessionId);
        return;
    }
    if (mSessions.empty())
    {
        trace.sendFormattedWarning("[CB] No sessions to unregister");
        return;
    }
    trace.sendFormattedWarning("[CB] Unregister ALL %i sessions", static_cast<int>(mSessions.size()));
    for (TestSession const& s : mSessions)
    {
        mpProxy->unregisterMcdRules(s.sessionId);
    }
    mSessions.clear();
}

void CContentWatchTestClient::printSessionInfos()
{
    CZyTraceScope const trace(sCb);
    int const count = static_cast<int>(mSessions.size());
    trace.sendFormattedWarning("[CB] %i client sessions registered. See sections %i - %i for more info", count,
                               lower(mSessions.size()), count);
    for (int i = 0; i < count; ++i)
    {
        TestSession const& s = mSessions[static_cast<std::size_t>(i)];
        int const rules = static_cast<int>(s.rules.size());
        trace.sendFormattedWarning("[CB] Section %i. Session id %i, %i rules registered. See sections %i.%i - %i.%i",
                                   i + 1, s.sessionId, rules, i + 1, lower(s.rules.size()), i + 1, rules);
        for (int j = 0; j < rules; ++j)
        {
            RuleRecord const& r = s.rules[static_cast<std::size_t>(j)];
            int const paths = static_cast<int>(r.paths.size());
            trace.sendFormattedWarning(
                "[CB] Section %i.%i Rule <%s> : %i matched devices. See sections %i.%i.%i - %i.%i.%i", i + 1, j + 1,
                r.name.c_str(), paths, i + 1, j + 1, lower(r.paths.size()), i + 1, j + 1, paths);
            for (int k = 0; k < paths; ++k)
            {
                trace.sendFormattedWarning("[CB] Section %i.%i.%i Rule <%s> MATCH for path <%s>", i + 1, j + 1, k + 1,
                                           r.name.c_str(), r.paths[static_cast<std::size_t>(k)].c_str());
            }
        }
    }
}

void CContentWatchTestClient::onRules(int session, TZyVector<ContentWatch::McdRule> const& rules)
{
    CZyTraceScope const trace(sCb);
    if (find(session) == nullptr)
    {
        trace.sendFormattedError("[CB] : unknown session id %i", session);
    }
    trace.sendFormattedWarning("[CB][SessionId=%i] responseMcdRules : %i rule entries", session,
                               static_cast<int>(rules.size()));
    int n = 0;
    for (ContentWatch::McdRule const& r : rules)
    {
        trace.sendFormattedWarning("[CB][SessionId=%i] %i : name=<%s>, state=<%s>, path=<%s>", session, ++n,
                                   text(r.name), mcdStatusName(r.status), text(r.path));
    }
}

void CContentWatchTestClient::onMedia(int session, ContentWatch::McdRule const& rule)
{
    CZyTraceScope const trace(sCb);
    TestSession* const s = find(session);
    if (s == nullptr)
    {
        trace.sendFormattedError("[CB] session id %i is unknown! (rule %s, status %s, path %s)", session,
                                 text(rule.name), mcdStatusName(rule.status), text(rule.path));
        return;
    }
    std::string const name = text(rule.name);
    std::string const path = text(rule.path);
    RuleRecord* record = nullptr;
    for (RuleRecord& r : s->rules)
    {
        record = record == nullptr && r.name == name ? &r : record;
    }
    if (record == nullptr)
    {
        s->rules.push_back(RuleRecord{name, {}});
        record = &s->rules.back();
    }
    trace.sendFormattedWarning("[CB][SessionId=%i] informationMedia: rule <%s>: oldDeviceCnt=%i: status %s path=<%s>",
                               session, name.c_str(), static_cast<int>(record->paths.size()),
                               mcdStatusName(rule.status), path.c_str());
    if (rule.status == ContentWatch::MCDSTATUS_RULE_MATCH)
    {
        record->paths.push_back(path);
    }
    else if (rule.status == ContentWatch::MCDSTATUS_RULE_UNMATCH)
    {
        auto const it = std::find(record->paths.begin(), record->paths.end(), path);
        if (it != record->paths.end())
        {
            record->paths.erase(it);
        }
    }
}

void CContentWatchTestClient::processEvent(CContentWatchNotificationEvent const& delivery)
{
    CContentWatchNotification const& n = delivery.mNotification;
    mLastSequence = n.mSequence;
    int const id = static_cast<int>(n.mUpdateId);
    CZyTraceScope const trace(sCb);
    switch (n.mResult)
    {
    case ZyServices::RESULT_OK:
        if (n.mUpdateId == static_cast<tZyUInt32>(ContentWatch::UPD_ID_responseMcdRules))
        {
            onRules(n.mSequence, mpProxy->getRuleInfos());
        }
        else if (n.mUpdateId == static_cast<tZyUInt32>(ContentWatch::UPD_ID_informationMedia))
        {
            onMedia(n.mSequence, mpProxy->getRuleInfo());
        }
        else
        {
            trace.sendFormattedWarning("[CB] unknown update id %i", id);
        }
        break;
    case ZyServices::RESULT_INVALID:
        trace.sendFormattedError("[CB] Response invalid (id=%i)", id);
        break;
    case ZyServices::RESULT_REQUEST_ERROR:
    case ZyServices::RESULT_REQUEST_BUSY:
        trace.sendFormattedError("[CB] Request error (id=%i)", id);
        break;
    default:
        break;
    }
}

CContentWatchDebug::CContentWatchDebug() : mpClient()
{
    CContentWatchDebugEvent::addListener(*this);
    sTarget.store(CZyThread::currentContextID());
}

CContentWatchDebug::~CContentWatchDebug()
{
    sTarget.store(CZyThread::CURRENT_CONTEXT_ID);
    CContentWatchDebugEvent::removeListener(*this);
}

void CContentWatchDebug::processEvent(CContentWatchDebugEvent const& event)
{
    if (!mpClient)
    {
        mpClient.reset(new CContentWatchTestClient);
    }
    switch (event.mCommand)
    {
    case CContentWatchDebugEvent::REGISTER:
        mpClient->registerRules(text(event.mText));
        break;
    case CContentWatchDebugEvent::UNREGISTER:
        mpClient->unregister(event.mValue);
        break;
    default:
        mpClient->printSessionInfos();
        break;
    }
}
