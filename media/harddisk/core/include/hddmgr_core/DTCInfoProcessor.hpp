// The front object of the DTC info processor: every report goes through
// it, under its mutex, which is the error-memory reporter's one mutex; a
// report that changed a DTC posts the DTC-list trigger.
#pragma once

#include <hddmgr_core/CommonDTCInfoProcessor.hpp>

#include <mutex>

namespace NHddMgrGeneral
{

class CDTCInfoProcessor
{
public:
    // Holds the front object's mutex; every operation asks for one.
    class CLock
    {
    public:
        explicit CLock(CDTCInfoProcessor& front) : mFront(&front), mLock(front.mMutex) {}
        bool holds(const CDTCInfoProcessor& front) const { return mFront == &front && mLock.owns_lock(); }

    private:
        const CDTCInfoProcessor* mFront;
        std::unique_lock<std::mutex> mLock;
    };

    // Over a DTC list; also marks BITFLIP_DETECTION active.
    CDTCInfoProcessor(SDTCList& list, const SDTCSetup& setup, CEnvironmentController* env);
    CDTCInfoProcessor(const CDTCInfoProcessor&) = delete;
    CDTCInfoProcessor& operator=(const CDTCInfoProcessor&) = delete;

    // The process's one front object over the process's DTC list, made on
    // the first call; later calls return it as it is.
    static CDTCInfoProcessor& instance(const SDTCSetup& setup, CEnvironmentController* env);

    // A report: forwards to the processor; on a change posts the trigger.
    // True when a DTC changed.
    template <class TReport> bool report(const CLock& lock, TReport&& call)
    {
        check(lock);
        return changed(call(mProcessor));
    }

    // Read-only views and the list operations of the reporter.
    const CCommonDTCInfoProcessor& processor(const CLock& lock) const;
    SDTCList& list(const CLock& lock);

private:
    void check(const CLock& lock) const;
    // Posts the DTC-list trigger when a report changed a DTC.
    bool changed(bool changed);

    std::mutex mMutex;
    SDTCList& mList;
    CCommonDTCInfoProcessor mProcessor;
};

} // namespace NHddMgrGeneral
