#ifndef SQLSTORED_DMSJOBEXECUTOR_HPP
#define SQLSTORED_DMSJOBEXECUTOR_HPP

// The executor of a role's worker, with a look at a job that it still holds:
// the worker cannot destroy the job while the look lasts.
#include <runtime/ZyJobExecutor.hpp>

class CDmsJobExecutor : public CZyJobExecutor
{
public:
    using CZyJobExecutor::CZyJobExecutor;

    template <class F> bool withLiveJob(CZyJobID const& id, F fn)
    {
        mLock.lock();
        bool const live = (mpCurrent != nullptr && mpCurrent->getID() == id) || contains(id);
        if (live)
        {
            fn();
        }
        mLock.unlock();
        return live;
    }

    // fn on a job the executor holds, then the job cancelled as cancel()
    // does, under one hold: a job that fn makes end at once cannot slip out
    // between the two, so a live job always counts as cancelled.
    template <class F> bool cancelLiveJob(CZyJobID const& id, F fn)
    {
        CZyJob* removed = nullptr;
        mLock.lock();
        bool const current = mpCurrent != nullptr && mpCurrent->getID() == id;
        bool const live = current || contains(id);
        if (live)
        {
            fn();
            if (current)
            {
                mpCurrent->doCancel();
            }
            else
            {
                removed = remove(id);
            }
        }
        mLock.unlock();
        if (removed != nullptr)
        {
            removed->destroy();
        }
        return live;
    }
};

#endif
