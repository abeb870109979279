#include <contentwatch/CRuleListMgr.hpp>

#include <corekit/ZyAssert.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cstring>

namespace
{
CZyTraceScopeDef sTrace("ContentWatch_CRuleListMgr", "common");
CZyTraceScopeDef sSpam("ContentWatch_spammer", "CRuleListMgr");

char const* text(CZyString const& s)
{
    return s.getBuffer() != nullptr ? s.getBuffer() : "";
}

// Every rule device lies directly under the prefix.
bool isPathComponent(CZyString const& name)
{
    char const* const s = text(name);
    return std::strchr(s, '/') == nullptr && std::strcmp(s, ".") != 0 && std::strcmp(s, "..") != 0;
}

class CLock
{
public:
    explicit CLock(CZyMutex& m) : mMutex(m) { mMutex.lock(); }
    ~CLock() { mMutex.unlock(); }
    CLock(CLock const&) = delete;
    CLock& operator=(CLock const&) = delete;

private:
    CZyMutex& mMutex;
};
} // namespace

char const* const CRuleListMgr::sEjectRuleName = "MMEMediumEjected";

CRuleListMgr::CRuleListMgr() : mRules(), mEjectIndex(-1), mLock(true, CZyMutex::NON_RECURSIVE) {}

CRuleListMgr::~CRuleListMgr()
{
    for (RuleEntry* entry : mRules)
    {
        delete entry;
    }
}

std::size_t CRuleListMgr::size()
{
    CLock const lock(mLock);
    return mRules.size();
}

int CRuleListMgr::find(CZyString const& name) const
{
    for (std::size_t i = 0; i < mRules.size(); ++i)
    {
        if (mRules[i]->getName() == name)
        {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool CRuleListMgr::initEjectRule(CZyString const& name)
{
    CZyTraceScope const trace(sTrace);
    CLock const lock(mLock);
    if (mEjectIndex < 0)
    {
        trace.sendFormattedMessage("initEjectRule : add eject rule <%s>", text(name));
        mRules.push_back(new RuleEntry(name, true));
        mEjectIndex = static_cast<int>(mRules.size()) - 1;
    }
    RuleEntry& eject = *mRules[static_cast<std::size_t>(mEjectIndex)];
    if (eject.getStatus() == ContentWatch::MCDSTATUS_INITIALIZING)
    {
        eject.initRule();
    }
    if (eject.getStatus() == ContentWatch::MCDSTATUS_INITIALIZING)
    {
        trace.sendFormattedWarning("initEjectRule : failure (rule <%s>)", text(name));
        return false;
    }
    return true;
}

bool CRuleListMgr::addClient(CZyString const& name, tZyInt32 session)
{
    CZyTraceScope const trace(sTrace);
    CLock const lock(mLock);
    trace.sendFormattedMessage("addClient : rule <%s>, session id %i", text(name), session);
    if (name.getLength() == 0)
    {
        trace.sendFormattedWarning("addClient : empty rule names are not allowed!");
        return false;
    }
    int const index = find(name);
    if (index < 0)
    {
        if (!isPathComponent(name))
        {
            trace.sendFormattedWarning("addClient : <%s> is not a rule name", text(name));
            return false;
        }
        trace.sendFormattedMessage("addClient : add new <%s> rule", text(name));
        RuleEntry* const entry = new RuleEntry(name, false);
        entry->initRule();
        entry->mSessions.push_back(session);
        mRules.push_back(entry);
        return true;
    }
    trace.sendFormattedMessage("addClient : <%s> rule is known", text(name));
    std::vector<tZyInt32>& sessions = mRules[static_cast<std::size_t>(index)]->mSessions;
    for (tZyInt32 s : sessions)
    {
        if (s == session)
        {
            trace.sendFormattedWarning("addClient : <%s> rule : session id %i is already known!", text(name), session);
            return false;
        }
    }
    sessions.push_back(session);
    return true;
}

void CRuleListMgr::removeClient(tZyInt32 session)
{
    CZyTraceScope(sTrace).sendFormattedMessage("removeClient : sessionId %i", session);
    CLock const lock(mLock);
    for (RuleEntry* entry : mRules)
    {
        for (std::size_t i = 0; i < entry->mSessions.size(); ++i)
        {
            if (entry->mSessions[i] == session)
            {
                entry->mSessions.erase(entry->mSessions.begin() + static_cast<long>(i));
                break;
            }
        }
    }
}

void CRuleListMgr::getMatchedDevices(CZyString const& name, TZyVector<CZyString>& paths)
{
    CLock const lock(mLock);
    paths.clear();
    int const index = find(name);
    if (index < 0)
    {
        CZyTraceScope(sTrace).sendFormattedWarning("getMatchedDevices: <%s> rule not found!", text(name));
        return;
    }
    for (CZyString const& p : mRules[static_cast<std::size_t>(index)]->getMatchedPaths())
    {
        paths.push_back(p);
    }
}

std::vector<tZyInt32> const* CRuleListMgr::sessionsOf(McdRuleState const& update)
{
    CLock const lock(mLock);
    if (update.ruleIndex < 0 || static_cast<std::size_t>(update.ruleIndex) >= mRules.size())
    {
        return nullptr;
    }
    return &mRules[static_cast<std::size_t>(update.ruleIndex)]->mSessions;
}

bool CRuleListMgr::getRulesToMonitor(std::vector<int>& fds)
{
    int total = 0;
    int ready = 0;
    {
        CLock const lock(mLock);
        total = static_cast<int>(mRules.size());
        for (RuleEntry* entry : mRules)
        {
            if (entry->getStatus() == ContentWatch::MCDSTATUS_INITIALIZING)
            {
                entry->initRule();
                if (entry->getStatus() == ContentWatch::MCDSTATUS_RULE_MATCH)
                {
                    entry->mForcedUpdate = true;
                }
            }
            if (entry->getStatus() == ContentWatch::MCDSTATUS_INITIALIZING)
            {
                continue;
            }
            ZY_ASSERT_MSG(entry->getFd() >= 0, "CRuleListMgr");
            fds.push_back(entry->getFd());
            ++ready;
        }
    }
    CZyTraceScope(sSpam).sendFormattedMessage("[spam] getRulesToMonitor : total_cnt=%i, readyCnt=%i", total, ready);
    return ready >= 2;
}

void CRuleListMgr::addUpdate(tZyInt32 index, bool unmatch, CZyString const& path, tMcdRuleStates& updates)
{
    bool const inRange = index >= 0 && static_cast<std::size_t>(index) < mRules.size();
    ZY_ASSERT_MSG(inRange, "CRuleListMgr");
    McdRuleState update;
    update.ruleIndex = index;
    update.status = unmatch ? ContentWatch::MCDSTATUS_RULE_UNMATCH : ContentWatch::MCDSTATUS_RULE_MATCH;
    update.path = path;
    if (inRange)
    {
        mRules[static_cast<std::size_t>(index)]->mForcedUpdate = false;
        update.ruleName = mRules[static_cast<std::size_t>(index)]->getName();
    }
    updates.push_back(update);
}

bool CRuleListMgr::processRuleUpdates(std::vector<int> const& ready, tMcdRuleStates& updates)
{
    CZyTraceScope const trace(sTrace);
    trace.sendFormattedMessage("processRuleUpdates : %i rules updates to analyze", static_cast<int>(ready.size()));
    CLock const lock(mLock);
    for (std::size_t i = 0; i < mRules.size(); ++i)
    {
        if (!mRules[i]->mForcedUpdate)
        {
            continue;
        }
        // A copy: adding the update clears the flag, not the paths.
        TZyVector<CZyString> const paths = mRules[i]->getMatchedPaths();
        for (CZyString const& p : paths)
        {
            addUpdate(static_cast<tZyInt32>(i), false, p, updates);
            trace.sendFormattedMessage("processRuleUpdates : <%s> rule MATCH <%s> path - forcedUpdate",
                                       text(mRules[i]->getName()), text(p));
        }
    }
    bool ejectReady = false;
    for (int fd : ready)
    {
        int index = -1;
        for (std::size_t i = 0; i < mRules.size() && index < 0; ++i)
        {
            if (mRules[i]->getFd() == fd)
            {
                index = static_cast<int>(i);
            }
        }
        if (index < 0)
        {
            trace.sendFormattedWarning("processRuleUpdates : unable to find rule corresponding to fd %i", fd);
            continue;
        }
        if (index == mEjectIndex)
        {
            ejectReady = true;
            continue;
        }
        RuleEntry& entry = *mRules[static_cast<std::size_t>(index)];
        CZyString path;
        if (entry.updateRule(path))
        {
            addUpdate(index, false, path, updates);
            trace.sendFormattedMessage("processRuleUpdates : <%s> rule matched for <%s> path, add to notification list",
                                       text(entry.getName()), text(path));
        }
    }
    if (mEjectIndex >= 0 && ejectReady)
    {
        doProcessEjectRule(updates);
    }
    return !updates.empty();
}

void CRuleListMgr::doProcessEjectRule(tMcdRuleStates& updates)
{
    ZY_ASSERT_MSG(mEjectIndex >= 0, "CRuleListMgr");
    if (mEjectIndex < 0)
    {
        return;
    }
    CZyTraceScope const trace(sTrace);
    RuleEntry& eject = *mRules[static_cast<std::size_t>(mEjectIndex)];
    CZyString path;
    if (!eject.updateRule(path))
    {
        return;
    }
    trace.sendFormattedMessage("doProcessEjectRule : <%s> eject rule matched (path=<%s>)", text(eject.getName()),
                               text(path));
    for (std::size_t i = 0; i < mRules.size(); ++i)
    {
        if (static_cast<int>(i) == mEjectIndex || !mRules[i]->removeMatchedPath(path))
        {
            continue;
        }
        addUpdate(static_cast<tZyInt32>(i), true, path, updates);
        trace.sendFormattedMessage("doProcessEjectRule : <%s> rule is affected", text(mRules[i]->getName()));
    }
    addUpdate(mEjectIndex, false, path, updates);
}
