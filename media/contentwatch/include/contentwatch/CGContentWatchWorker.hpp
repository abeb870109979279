#ifndef CONTENTWATCH_CGCONTENTWATCHWORKER_HPP
#define CONTENTWATCH_CGCONTENTWATCHWORKER_HPP

// The worker "ContentWatchWorker": each step waits up to 2 s for one of the
// ready rule devices to become readable and sends the updates that the rule
// list makes of them to "Main" as one CGMcdRuleEvent.
#include <contentwatch/CRuleListMgr.hpp>

#include <runtime/ZyWorkerThread.hpp>

class CGContentWatchWorker : public CZyWorkerThread
{
public:
    static char const* const sThreadName;
    static constexpr int WAIT_MS = 2000;
    // The read set of the wait: descriptors 0 to 255.
    static constexpr int FD_LIMIT = 256;

    explicit CGContentWatchWorker(CRuleListMgr* rules);
    CGContentWatchWorker(CGContentWatchWorker const&) = delete;
    CGContentWatchWorker& operator=(CGContentWatchWorker const&) = delete;

    // One step; the sleep before the next (0 or WAIT_MS).
    int execute() override;
    void helperBlockAllSignals();
    bool signalsBlocked() const { return mSignalsBlocked; }

    // Starts the worker thread on rules; its context id.
    static unsigned short start(CRuleListMgr* rules);

private:
    bool mSignalsBlocked;
    CRuleListMgr* mpRules;
};

#endif
