#ifndef CONTENTWATCH_CCONTENTWATCH_HPP
#define CONTENTWATCH_CCONTENTWATCH_HPP

// The component of ContentWatch in "Main": adds a client's rules to the rule
// list, answers them, reports what already matches, starts the worker and
// turns its update batches into notifications for the rules' sessions.
#include <contentwatch/CGMcdRuleEvent.hpp>
#include <contentwatch/CRuleListMgr.hpp>

#include <interfaces/ContentWatchStub.hpp>

#include <model/ZyComponent.hpp>

class CContentWatch : public CContentWatchStub, public CZyComponent, public IGMcdRuleEventConsumer
{
public:
    static char const* const sBuildId;

    CContentWatch();
    ~CContentWatch() override;
    CContentWatch(CContentWatch const&) = delete;
    CContentWatch& operator=(CContentWatch const&) = delete;

    void registerMcdRules(TZyVector<CZyString> const& ruleNames) override;
    void unregisterMcdRules(int sessionId) override;
    void processEvent(CGMcdRuleEvent const& event) override;
    using CContentWatchStub::processEvent;

    CRuleListMgr& getRuleList() { return *mpRuleList; }

private:
    void InitEjectRule();
    void startOrWakeWorker();

    bool mEjectRuleRegistered;
    unsigned short mWorkerThread;
    CRuleListMgr* mpRuleList;
};

namespace contentwatch
{
CZyComponent* createComponent();
}

#endif
