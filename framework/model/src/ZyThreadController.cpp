/*
 * Holds the context ids of the service threads and of seven framework threads, and joins those
 * still left when it is destroyed. A joined slot is reset to the invalid id, so joining it again
 * returns true at once.
 */
#include <model/ZyThreadController.hpp>

#include <runtime/ZyThread.hpp>

CZyThreadController::CZyThreadController(unsigned int capacity, std::uint16_t watchdog, std::uint16_t localReceiver,
                                         std::uint16_t localSender, std::uint16_t trace, std::uint16_t dsiReceiver,
                                         std::uint16_t dsiSender, std::uint16_t tcpReceiver)
    : mServiceThreads(static_cast<int>(capacity)), mWatchdog(watchdog), mLocalReceiver(localReceiver),
      mLocalSender(localSender), mTrace(trace), mDSIReceiver(dsiReceiver), mDSISender(dsiSender),
      mTCPReceiver(tcpReceiver)
{
}

CZyThreadController::~CZyThreadController()
{
    joinServiceThreads();
    join(mTrace);
    join(mLocalSender);
    join(mLocalReceiver);
    join(mWatchdog);
    join(mDSISender);
    join(mDSIReceiver);
    join(mTCPReceiver);
}

bool CZyThreadController::addServiceThread(std::uint16_t contextId)
{
    // Neither value names a particular thread that could be joined later.
    if (contextId == CZyThread::CURRENT_CONTEXT_ID || contextId == CZyThread::INVALID_CONTEXT_ID)
    {
        return false;
    }
    mServiceThreads.push_back(contextId);
    return mServiceThreads.back() == contextId;
}

bool CZyThreadController::join(std::uint16_t& slot)
{
    std::uint16_t const id = slot;
    // Cleared before the join, so a failed join is not tried again.
    slot = CZyThread::INVALID_CONTEXT_ID;
    if (id == CZyThread::INVALID_CONTEXT_ID)
    {
        return true;
    }
    return id < CZyThread::CURRENT_CONTEXT_ID && CZyThread::join(id);
}

bool CZyThreadController::joinServiceThreads()
{
    bool ok = true;
    while (!mServiceThreads.empty())
    {
        std::uint16_t id = mServiceThreads.back();
        mServiceThreads.pop_back();
        // join stands on the left of the &&, so the remaining threads are still joined after one
        // has failed.
        ok = join(id) && ok;
    }
    TZyVector<std::uint16_t>().swap(mServiceThreads);
    return ok;
}

bool CZyThreadController::joinDSIReceiverThread()
{
    return join(mDSIReceiver);
}

bool CZyThreadController::joinTCPIPDSIReceiverThread()
{
    return join(mTCPReceiver);
}
