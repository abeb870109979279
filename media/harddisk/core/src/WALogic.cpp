#include <hddmgr_core/WALogic.hpp>

#include <hddmgr_common/HMCommon.hpp>

#include <algorithm>
#include <cstdint>

namespace NHddMgrGeneral
{

namespace
{
CWALogicActionHandler::tQuotas view(const std::vector<std::unique_ptr<requestorInfo>>& list, size_t from, size_t to)
{
    CWALogicActionHandler::tQuotas out;
    for (size_t i = from; i < to; ++i)
        out.push_back(list[i].get());
    return out;
}
} // namespace

CWALogic::CWALogic(CWALogicActionHandler& handler) : mHandler(handler) {}

CWALogic::~CWALogic() = default;

CWALogic::PReqDescriptor* CWALogic::descriptor(int partition)
{
    HM_ASSERT(partition >= 0 && partition < MAX_PARTITIONS);
    return mPDescriptors[partition].get();
}

// Ordered by remaining seconds, largest first; after equal ones.
void CWALogic::insert(PReqDescriptor& d, std::unique_ptr<requestorInfo> r)
{
    auto at = std::find_if(d.reqInfos.begin(), d.reqInfos.end(),
                           [&](const std::unique_ptr<requestorInfo>& q) { return q->seconds < r->seconds; });
    d.reqInfos.insert(at, std::move(r));
}

void CWALogic::tickOffWhenIdle()
{
    for (const auto& d : mPDescriptors)
        if (d && !d->reqInfos.empty())
            return;
    if (mTickRunning)
    {
        mTickRunning = false;
        mHandler.setTick(false);
    }
}

// The mark keeps a request from seeing read-write while the restore runs.
void CWALogic::restore(std::unique_lock<std::mutex>& l, int partition)
{
    PReqDescriptor& d = *mPDescriptors[partition];
    d.flags |= PReqDescriptor::FG_RESTORING;
    l.unlock();
    mHandler.restoreReadOnly(partition);
    l.lock();
    d.flags &= ~uint32_t(PReqDescriptor::FG_RESTORING);
    mRestored.notify_all();
}

int CWALogic::requestWriteAccess(int partition, std::unique_ptr<requestorInfo> requestor, int& err)
{
    std::unique_lock<std::mutex> l(mMutex);
    PReqDescriptor* d = descriptor(partition);
    if (d)
        mRestored.wait(l, [&] { return !(d->flags & PReqDescriptor::FG_RESTORING); });
    if (!d || d->changeCount == 0 || d->mode == MODE_NOT_MOUNTED)
        return 14;
    uint32_t const s = requestor->seconds;
    if (d->mode == MODE_RW)
    {
        auto same = std::find_if(d->reqInfos.begin(), d->reqInfos.end(),
                                 [&](const std::unique_ptr<requestorInfo>& q) { return q->name == requestor->name; });
        if (same == d->reqInfos.end())
        {
            if (s == 0)
                return 0; // nothing to hold
            bool const wasEmpty = d->reqInfos.empty();
            requestorInfo* const r = requestor.get();
            insert(*d, std::move(requestor));
            mHandler.reportAdded(partition, *r);
            if (wasEmpty && !mTickRunning)
            {
                mTickRunning = true;
                mHandler.setTick(true);
            }
            return 0;
        }
        std::unique_ptr<requestorInfo> q = std::move(*same);
        d->reqInfos.erase(same);
        if (s > 0)
        {
            q->seconds = s > UINT32_MAX - q->seconds ? UINT32_MAX : q->seconds + s;
            requestorInfo* const r = q.get();
            insert(*d, std::move(q));
            mHandler.reportExtended(partition, *r);
            return 0;
        }
        mHandler.reportExpired(partition, view(d->reqInfos, 0, d->reqInfos.size()), {q.get()});
        q.reset();
        tickOffWhenIdle();
        if (d->reqInfos.empty() && (d->flags & PReqDescriptor::FG_RW_BY_LOGIC))
            restore(l, partition);
        return 0;
    }
    HM_ASSERT(0 == d->reqInfos.size());
    if (s == 0)
        return 0;
    uint32_t const before = d->changeCount;
    l.unlock();
    int const rc = mHandler.grantWriteAccess(partition, err, *requestor);
    l.lock();
    if (rc != 0)
        return rc;
    if (d->mode != MODE_RW)
        return 7;
    if (d->changeCount == before + 1)
        d->flags |= PReqDescriptor::FG_RW_BY_LOGIC;
    insert(*d, std::move(requestor));
    if (!mTickRunning)
    {
        mTickRunning = true;
        mHandler.setTick(true);
    }
    return 0;
}

void CWALogic::notifyMountState(int partition, int mode)
{
    std::lock_guard<std::mutex> g(mMutex);
    HM_ASSERT(partition >= 0 && partition < MAX_PARTITIONS);
    std::unique_ptr<PReqDescriptor>& d = mPDescriptors[partition];
    if (!d)
        d.reset(new PReqDescriptor);
    d->mode = mode;
    ++d->changeCount;
    if (mode == MODE_RW)
    {
        d->flags &= ~uint32_t(PReqDescriptor::FG_RW_BY_LOGIC);
        return;
    }
    if (!d->reqInfos.empty())
    {
        mHandler.reportDiscarded(partition, view(d->reqInfos, 0, d->reqInfos.size()));
        d->reqInfos.clear();
    }
    d->flags &= ~uint32_t(PReqDescriptor::FG_RW_BY_LOGIC);
}

void CWALogic::tick()
{
    std::unique_lock<std::mutex> l(mMutex);
    std::vector<int> restores;
    for (int i = 0; i < MAX_PARTITIONS; ++i)
    {
        PReqDescriptor* d = mPDescriptors[i].get();
        if (!d || d->reqInfos.empty())
            continue;
        size_t live = 0;
        for (auto& q : d->reqInfos)
            if (--q->seconds > 0)
                ++live;
        // The ones at 0 are at the end of the ordered list.
        std::stable_partition(d->reqInfos.begin(), d->reqInfos.end(),
                              [](const std::unique_ptr<requestorInfo>& q) { return q->seconds > 0; });
        if (live == d->reqInfos.size())
            continue;
        mHandler.reportExpired(i, view(d->reqInfos, 0, live), view(d->reqInfos, live, d->reqInfos.size()));
        d->reqInfos.resize(live);
        if (live == 0 && (d->flags & PReqDescriptor::FG_RW_BY_LOGIC))
            restores.push_back(i);
    }
    tickOffWhenIdle();
    for (int i : restores)
        restore(l, i);
}

uint32_t CWALogic::quotaOf(int partition, const char* name)
{
    std::lock_guard<std::mutex> g(mMutex);
    PReqDescriptor* d = descriptor(partition);
    if (d)
        for (const auto& q : d->reqInfos)
            if (q->name == CZyString(name))
                return q->seconds;
    return 0;
}

size_t CWALogic::quotaCount(int partition)
{
    std::lock_guard<std::mutex> g(mMutex);
    PReqDescriptor* d = descriptor(partition);
    return d ? d->reqInfos.size() : 0;
}

} // namespace NHddMgrGeneral
