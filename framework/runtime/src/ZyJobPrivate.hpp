// What the job executor and the job runner share; the caller holds its lock.
#ifndef RUNTIME_SRC_ZYJOBPRIVATE_HPP
#define RUNTIME_SRC_ZYJOBPRIVATE_HPP

#include <runtime/ZyJob.hpp>

namespace ZyJobPrivate
{
    // The running job is asked to cancel; a queued one is taken out and
    // returned in removed for the caller to destroy after unlocking.
    inline bool cancelLocked(CZyJobQueue& queue, CZyJob* current, CZyJobID const& id, CZyJob*& removed)
    {
        removed = nullptr;
        if (current != nullptr && current->getID() == id)
        {
            current->doCancel();
            return true;
        }
        removed = queue.remove(id);
        return removed != nullptr;
    }

    inline void cancelAllLocked(CZyJobQueue& queue, CZyJob* current)
    {
        queue.clear();
        if (current != nullptr)
        {
            current->doCancel();
        }
    }

    inline bool isCompletedLocked(CZyJobQueue const& queue, CZyJob const* current, CZyJobID const& id)
    {
        return !((current != nullptr && current->getID() == id) || queue.contains(id));
    }
}

#endif
