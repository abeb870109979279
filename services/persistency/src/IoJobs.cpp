#include <persistency/FileDevice.hpp>
#include <persistency/IoHandler.hpp>
#include <persistency/IoJobs.hpp>
#include <persistency/PersJobPrioPolicy.hpp>
#include <persistency/PersTrace.hpp>

#include <atomic>
#include <sys/stat.h>
#include <time.h>

CZyClassID const CReadEvent::sClassID("CReadEvent");
CZyClassID const CWriteEvent::sClassID("CWriteEvent");
CZyClassID const CDeleteEvent::sClassID("CDeleteEvent");
CZyClassID const CCheckDirEvent::sClassID("CCheckDirEvent");
CZyClassID const CPrepareEvent::sClassID("CPrepareEvent");
CZyClassID const CPersDTCEvent::sClassID("CPersDTCEvent");

namespace
{
std::atomic<void const*> gDtcInstance(nullptr);

void sleepMs(std::uint32_t ms)
{
    timespec t;
    t.tv_sec = static_cast<time_t>(ms / 1000u);
    t.tv_nsec = static_cast<long>(ms % 1000u) * 1000000L;
    while (nanosleep(&t, &t) != 0)
    {
    }
}
} // namespace

void PersDTC::setInstance(void const* object)
{
    gDtcInstance.store(object, std::memory_order_release);
}

void PersDTC::reportErrorCode(std::uint32_t code)
{
    if (gDtcInstance.load(std::memory_order_acquire) == nullptr)
    {
        return;
    }
    (new CPersDTCEvent(code))->send();
}

bool CIoHandlerNorReadJob::execute(int&)
{
    CPersJobPrioPolicy::instance().setPriority(CPersJobPrioPolicy::READ, "ReadJob");
    int result = eIoError;
    CIoHandler* const handler = mHandler.as<CIoHandler>();
    if (handler != nullptr)
    {
        result = handler->readAttempted() ? eIoNothingTodo : handler->read();
    }
    if (result == eIoChecksumError)
    {
        PersDTC::reportErrorCode(PersDTC::CHECKSUM_FAILED);
        result = eIoError;
    }
    (new CReadEvent(mHandler, mContext, result))->send();
    return true;
}

bool CIoHandlerNorWriteJob::execute(int&)
{
    CPersJobPrioPolicy::instance().setPriority(CPersJobPrioPolicy::WRITE, "WriteJob");
    PersTrace::message("PersSrvDBG: CIoHandlerNorWriteJob::execute: mWaitTimeout %d, mRetryCount %d, mReportError %s",
                       static_cast<int>(mWaitTimeout), mRetryCount, mReportError ? "True" : "False");
    int result = eIoError;
    CIoHandler* const handler = mHandler.as<CIoHandler>();
    if (handler != nullptr)
    {
        result = handler->write(mForce);
        if (result == eIoError && mRetryCount > 0)
        {
            --mRetryCount;
            // Everything is written again: the failed attempt may have left
            // the seen bits of a part of it.
            mForce = true;
            sleepMs(mWaitTimeout);
            PersTrace::message("PersSrvDBG: CIoHandlerNorWriteJob::execute: Failed, wait, return false");
            return false;
        }
    }
    if (result == eIoError)
    {
        PersDTC::reportErrorCode(PersDTC::IO_FAILED);
    }
    (new CWriteEvent(mHandler, mContext, result, mReportError))->send();
    PersTrace::message("PersSrvDBG: CIoHandlerNorWriteJob::execute: return true");
    return true;
}

bool CIoHandlerNorDeleteJob::execute(int&)
{
    CPersJobPrioPolicy::instance().setPriority(CPersJobPrioPolicy::WRITE, "DeleteJob");
    int result = eIoError;
    CIoHandler* const handler = mHandler.as<CIoHandler>();
    if (handler != nullptr)
    {
        result = handler->deleteFile(mName);
    }
    if (result == eIoError)
    {
        PersDTC::reportErrorCode(PersDTC::IO_FAILED);
    }
    (new CDeleteEvent(mHandler, mContext, result))->send();
    return true;
}

CCheckDirJob::CCheckDirJob(CZyPath const& path, int requestId) : mPath(path.getString()), mRequestId(requestId)
{
    PersTrace::message("PersSrvDBG: Check for directory (%s)", mPath.c_str());
}

bool CCheckDirJob::execute(int&)
{
    CPersJobPrioPolicy::instance().setPriority(CPersJobPrioPolicy::READ, "CheckDirJob");
    struct stat st;
    bool const present = ::stat(mPath.c_str(), &st) == 0 && (st.st_mode & 0xF000) == 0x4000;
    if (!present)
    {
        PersTrace::errorLog("PersSrvDBG: %s: Check directory failed: %s", "execute", mPath.c_str());
    }
    (new CCheckDirEvent(mRequestId, present ? 0 : 1))->send();
    return true;
}

CPrepareJob::CPrepareJob(CZyPath const& first, CZyPath const& second, int requestId)
    : mFirst(first.getString()), mSecond(second.getString()), mRequestId(requestId)
{
    PersTrace::message("PersSrvDBG: Create work directories (%s, %s)", mFirst.c_str(), mSecond.c_str());
}

bool CPrepareJob::execute(int&)
{
    CPersJobPrioPolicy::instance().setPriority(CPersJobPrioPolicy::READ, "PrepareJob");
    bool const done = checkAndCreateDir(mFirst) && checkAndCreateDir(mSecond);
    (new CPrepareEvent(mRequestId, done ? 0 : 1))->send();
    return true;
}
