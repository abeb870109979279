#include <storeinfo/CPartitionInfoJob.hpp>

#include <corekit/ZyAssert.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cerrno>

namespace
{
CZyTraceScopeDef sTrace("sys_media_storeinfo_CPartitionInfoJob", "doExecute");
CZyTraceScopeDef sAll("sys_media_storeinfo_CPartitionInfoJob", "doGetFSInfoOnAllPartitions");

using M = CPartitionInfoManager;
} // namespace

CPartitionInfoJob::CPartitionInfoJob(CPartitionInfoManager& manager, int token, std::string const& name)
    : CMediaInfoJob("GET_PARTITION_FS_INFO", TIME_BUDGET_MS, RECOMMENDED_LIMIT_MS), mManager(manager), mToken(token),
      mName(name), mResult(new storeinfo::SPartitionResult), mFound(-1), mNextIndex(-1)
{
}

void CPartitionInfoJob::finish()
{
    (new CMediaInfoEvent(CMediaInfoEvent::REQUEST_PARTITION_INFOS, mToken, nullptr, std::move(mResult)))->send();
}

void CPartitionInfoJob::fail()
{
    mResult->result = DSYSMediaInfo::RESULT_FAILED;
    finish();
}

void CPartitionInfoJob::onTimeBudgetExceeded()
{
    mResult->errorCode = ETIMEDOUT;
    fail();
}

int CPartitionInfoJob::doExecute(storeinfo::CTimeoutHandler& timeouts)
{
    ZY_ASSERT_MSG(mResult != nullptr, "CMediaInfoImpl");
    return mName.empty() ? all(timeouts) : named(timeouts);
}

int CPartitionInfoJob::findNamed(storeinfo::CTimeoutHandler& timeouts)
{
    bool fresh = false;
    if (!mManager.isValid())
    {
        int const updated = mManager.update(timeouts);
        if (updated != M::DONE)
        {
            return updated;
        }
        fresh = true;
    }
    if (mName.compare(0, 4, "/dev") != 0)
    {
        int const found = mManager.findByMountPoint(mName);
        if (found >= 0 && fresh)
        {
            mFound = found;
            return M::DONE;
        }
        if (found >= 0)
        {
            std::string const before = mManager.at(static_cast<std::size_t>(found)).mountPoint;
            int const read = mManager.getMountPoint(timeouts, static_cast<std::size_t>(found));
            if (read != M::DONE)
            {
                return read;
            }
            if (mManager.at(static_cast<std::size_t>(found)).mountPoint == before)
            {
                mFound = found;
                return M::DONE;
            }
        }
        // Moved, or not known: the mount points may have changed.
        int const updated = mManager.update(timeouts);
        if (updated != M::DONE)
        {
            return updated;
        }
        mFound = mManager.findByMountPoint(mName);
        return M::DONE;
    }
    int const found = mManager.findByDevice(mName);
    if (found >= 0 && !fresh)
    {
        int const read = mManager.getMountPoint(timeouts, static_cast<std::size_t>(found));
        if (read != M::DONE)
        {
            return read;
        }
    }
    mFound = found;
    return M::DONE;
}

int CPartitionInfoJob::named(storeinfo::CTimeoutHandler& timeouts)
{
    CZyTraceScope const trace(sTrace);
    if (mFound < 0)
    {
        int const found = findNamed(timeouts);
        if (found == M::NOT_ALLOWED)
        {
            return 1;
        }
        if (found == M::FAILED)
        {
            fail();
            return 0;
        }
    }
    if (mFound < 0)
    {
        trace.sendFormattedWarning("Failed to find NAND partition using <%s> path", mName.c_str());
        mResult->result = DSYSMediaInfo::RESULT_FAILED_NOT_AVAILABLE;
        finish();
        return 0;
    }
    std::size_t const index = static_cast<std::size_t>(mFound);
    DSYSMediaInfo::NandPartitionInfo record;
    record.device = CZyString(mManager.at(index).device.c_str());
    record.mountPoint = CZyString(mManager.at(index).mountPoint.c_str());
    if (mManager.at(index).mountPoint.empty())
    {
        trace.sendFormattedMessage("Unable to provide FS info : <%s> partition is not mounted",
                                   mManager.at(index).device.c_str());
        mResult->infos.push_back(record);
        mResult->result = DSYSMediaInfo::RESULT_FAILED_NOT_AVAILABLE;
        finish();
        return 0;
    }
    int const got = mManager.doGetStatvfsInfo(timeouts, index, mResult->errorCode, record);
    if (got == M::NOT_ALLOWED)
    {
        return 1;
    }
    mResult->infos.push_back(record);
    if (got == M::FAILED)
    {
        mResult->result = DSYSMediaInfo::RESULT_FAILED;
    }
    finish();
    return 0;
}

int CPartitionInfoJob::all(storeinfo::CTimeoutHandler& timeouts)
{
    CZyTraceScope const trace(sAll);
    if (mNextIndex < 0)
    {
        int const updated = mManager.update(timeouts);
        if (updated == M::NOT_ALLOWED)
        {
            return 1;
        }
        if (updated == M::FAILED)
        {
            fail();
            return 0;
        }
        mNextIndex = 0;
    }
    if (!mManager.isValid())
    {
        fail();
        return 0;
    }
    if (mManager.count() == 0)
    {
        trace.sendFormattedWarning("Unable to provide information on all partitions - they are not detected");
        mResult->result = DSYSMediaInfo::RESULT_FAILED_NOT_AVAILABLE;
        finish();
        return 0;
    }
    ZY_ASSERT_MSG(static_cast<std::size_t>(mNextIndex) < mManager.count(), "CMediaInfoImpl");
    for (; static_cast<std::size_t>(mNextIndex) < mManager.count(); ++mNextIndex)
    {
        std::size_t const index = static_cast<std::size_t>(mNextIndex);
        if (mManager.at(index).mountPoint.empty())
        {
            continue;
        }
        DSYSMediaInfo::NandPartitionInfo record;
        tZyInt32 errorCode = 0;
        int const got = mManager.doGetStatvfsInfo(timeouts, index, errorCode, record);
        if (got == M::NOT_ALLOWED)
        {
            return 1;
        }
        mResult->infos.push_back(record);
        if (got == M::FAILED)
        {
            mResult->result = DSYSMediaInfo::RESULT_FAILED;
            mResult->errorCode = errorCode;
        }
    }
    if (mResult->infos.empty())
    {
        trace.sendFormattedMessage("Unable to provide information on all partitions, none partition is mounted");
    }
    finish();
    return 0;
}
