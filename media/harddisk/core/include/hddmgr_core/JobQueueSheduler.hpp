// The job processor's three priority queues and the choice of the queue a
// free worker serves. One worker stays reserved for each queue, so a burst of
// one priority never takes every worker. Not locked: the job processor's
// mutex guards it.
#pragma once

#include <hddmgr_common/HMCommon.hpp>

#include <cstdint>

namespace NHddMgrGeneral
{

template <typename TEntry> class TJobQueueSheduler
{
public:
    enum
    {
        QUEUE_CNT = 3,
        QUEUE_LEN = 20,
    };

    explicit TJobQueueSheduler(uint32_t totalThreads) : mTotalThreadsCnt(int32_t(totalThreads))
    {
        HM_ASSERT(mTotalThreadsCnt >= QUEUE_CNT);
        int32_t totalReservedThreadsCnt = 0;
        for (int i = 0; i < QUEUE_CNT; ++i)
        {
            HM_ASSERT(mQueueReservedThreadsCnt[i] >= 0);
            totalReservedThreadsCnt += mQueueReservedThreadsCnt[i];
        }
        HM_ASSERT(mTotalThreadsCnt >= totalReservedThreadsCnt);
    }

    // False when the queue is full (or the index is not a queue's); the
    // caller still owns the entry then.
    bool put(int queueIndex, const TEntry& entry)
    {
        if (queueIndex < 0 || queueIndex >= QUEUE_CNT)
            return false;
        SQueue& q = mQueues[queueIndex];
        if (q.full)
            return false;
        q.entries[q.write] = entry;
        q.write = prev(q.write);
        if (q.write == q.read)
            q.full = true;
        return true;
    }

    // The queue a free worker takes next, counted as active, or -1.
    int choose()
    {
        if (mActiveTotal >= mTotalThreadsCnt)
            return -1;
        const int32_t freeThreads = mTotalThreadsCnt - mActiveTotal;
        int32_t reserve = 0;
        for (int i = 0; i < QUEUE_CNT; ++i)
            if (mQueueReservedThreadsCnt[i] > mQueueActiveThreadsCnt[i])
                reserve += mQueueReservedThreadsCnt[i] - mQueueActiveThreadsCnt[i];
        for (int i = QUEUE_CNT - 1; i >= 0; --i)
        {
            if (empty(i))
                continue;
            if (mQueueActiveThreadsCnt[i] < mQueueReservedThreadsCnt[i] || freeThreads > reserve)
            {
                ++mQueueActiveThreadsCnt[i];
                ++mActiveTotal;
                return i;
            }
        }
        return -1;
    }

    // The oldest entry of a queue that choose() returned.
    TEntry take(int queueIndex)
    {
        SQueue& q = mQueues[queueIndex];
        if (q.read == q.write && !q.full)
            HM_FATAL("%s : ERROR: FATAL ERROR : incorrect algorithm(queue %i)", __func__, queueIndex);
        TEntry e = q.entries[q.read];
        q.full = false;
        q.read = prev(q.read);
        return e;
    }

    // A worker has finished a job of the queue.
    void finished(int queueIndex)
    {
        HM_ASSERT(queueIndex >= 0 && queueIndex < QUEUE_CNT);
        HM_ASSERT(mQueueActiveThreadsCnt[queueIndex] > 0);
        --mQueueActiveThreadsCnt[queueIndex];
        --mActiveTotal;
    }

    bool empty(int queueIndex) const
    {
        const SQueue& q = mQueues[queueIndex];
        return q.read == q.write && !q.full;
    }
    int32_t active(int queueIndex) const { return mQueueActiveThreadsCnt[queueIndex]; }
    int32_t activeTotal() const { return mActiveTotal; }

private:
    // The indices count down, 0 is followed by the last slot.
    static int prev(int i) { return i == 0 ? QUEUE_LEN - 1 : i - 1; }

    struct SQueue
    {
        TEntry entries[QUEUE_LEN]{};
        int write = QUEUE_LEN - 1;
        int read = QUEUE_LEN - 1;
        bool full = false;
    };

    SQueue mQueues[QUEUE_CNT];
    int32_t mQueueActiveThreadsCnt[QUEUE_CNT] = {0, 0, 0};
    int32_t mQueueReservedThreadsCnt[QUEUE_CNT] = {1, 1, 1};
    int32_t mActiveTotal = 0;
    int32_t mTotalThreadsCnt;
};

} // namespace NHddMgrGeneral
