#ifndef CONTENTWATCH_CRULELISTMGR_HPP
#define CONTENTWATCH_CRULELISTMGR_HPP

// Every rule some client asked for, with the register sessions on it, plus
// the eject rule. "Main" adds and removes clients; the worker asks which
// descriptors to wait on and turns ready ones into updates. One lock
// serialises both.
#include <contentwatch/CMCDRule.hpp>

#include <corekit/ZyMutex.hpp>

#include <vector>

struct McdRuleState
{
    tZyInt32 ruleIndex;
    ContentWatch::McdStatus status;
    CZyString path;
    CZyString ruleName;
};
typedef std::vector<McdRuleState> tMcdRuleStates;

class CRuleListMgr
{
public:
    static char const* const sEjectRuleName;

    class RuleEntry : public CMCDRule
    {
    public:
        RuleEntry(CZyString const& name, bool eject) : CMCDRule(name, eject), mForcedUpdate(false) {}
        std::vector<tZyInt32> mSessions;
        bool mForcedUpdate;
    };

    CRuleListMgr();
    ~CRuleListMgr();
    CRuleListMgr(CRuleListMgr const&) = delete;
    CRuleListMgr& operator=(CRuleListMgr const&) = delete;

    // Whether the eject rule is ready.
    bool initEjectRule(CZyString const& name);
    // Whether session was added to the rule name.
    bool addClient(CZyString const& name, tZyInt32 session);
    void removeClient(tZyInt32 session);
    void getMatchedDevices(CZyString const& name, TZyVector<CZyString>& paths);
    // The sessions of the update's rule; none for an index out of range.
    // Entries are never removed, so the list stays valid.
    std::vector<tZyInt32> const* sessionsOf(McdRuleState const& update);
    // Whether at least two rules are ready; their descriptors in fds.
    bool getRulesToMonitor(std::vector<int>& fds);
    // Whether any update arose from the ready descriptors.
    bool processRuleUpdates(std::vector<int> const& ready, tMcdRuleStates& updates);

    // For the tests.
    std::size_t size();

private:
    void addUpdate(tZyInt32 index, bool unmatch, CZyString const& path, tMcdRuleStates& updates);
    void doProcessEjectRule(tMcdRuleStates& updates);
    int find(CZyString const& name) const;

    std::vector<RuleEntry*> mRules;
    int mEjectIndex;
    CZyMutex mLock;
};

#endif
