#include <persistency/PersTrace.hpp>
#include <persistency/IntfGate.hpp>
#include <persistency/IoGate.hpp>
#include <persistency/PersClient.hpp>
#include <persistency/PersServiceImpl.hpp>
#include <persistency/Process.hpp>

CProcess::CProcess(std::uint32_t kind) : mName("DEFAULT"), mTimer(*this, ""), mKind(kind) {}

CProcess::~CProcess() = default;

void CProcess::processEvent(CZyTimerEvent const& event)
{
    if (event.getTimer() != nullptr && *event.getTimer() == mTimer && mState == RUNNING)
        onTimeOut();
}

void CProcess::start()
{
    mState = RUNNING;
    if (mTimeout != 0u)
        mTimer.start(mTimeout, 1u);
    PersTrace::message("PersSrvDBG: Start: %s", mName.getBuffer());
    doStart();
}

void CProcess::onTimeOut()
{
    PersTrace::warningLog("\n\nPersSrvDBG: *********** TIMEOUT(%s)************\n\n", mName.getBuffer());
    done(false);
}

void CProcess::done(bool success)
{
    mTimer.stop();
    PersTrace::message("PersSrvDBG: Done: %s\n", mName.getBuffer());
    if (!success)
        PersTrace::warningLog("PersSrvDBG: Done: false, %s\n", mName.getBuffer());
    mState = ENDED;
    if (!mOnDone.isEmpty())
    {
        mOnDone(this, success);
        return;
    }
    PersTrace::errorLog("PersSrvDBG: CProcess: no OnDone (%s)", mName.getBuffer());
    delete this;
}

void CProcess::loadMissingSlots(CPersClient& client, CIoSlotMask const& mask, ProcessCallBack const& callback)
{
    CIoSlotMask missing = mask;
    missing.andNot(client.loadedMask());
    TZyVector<ZyTrackedRef> handlers;
    client.collect(handlers, missing, CPersServiceImpl::getGuardianHolder());
    IoGate* const io = CPersServiceImpl::getIoGate();
    if (io != nullptr)
        io->doIoRead(&client, handlers, callback);
    else
        callback(&client, false);
}

void CProcess::writeSlots(CPersClient& client, CIoSlotMask const& mask, ProcessCallBack const& callback)
{
    TZyVector<ZyTrackedRef> handlers;
    client.collect(handlers, mask, nullptr);
    // A slot whose last write failed is written whole again: its changes
    // count as written once they were put in a file's frame.
    CIoSlotMask retried = mask;
    retried.andWith(client.unwrittenMask);
    IoGate* const io = CPersServiceImpl::getIoGate();
    if (io != nullptr)
        io->doIoWrite(&client, handlers, callback, !retried.isEmpty(), true);
    else
        callback(&client, false);
}

void CProcess::sendData(CPersClient& client, CIoSlotMask const& mask, std::uint8_t origin, int sessionKey)
{
    CIntfGate* const gate = CPersServiceImpl::getIntfGate();
    if (gate == nullptr || mask.isEmpty())
        return;
    DSYSPersistency::tPacks packs;
    CIntfGate::exportPacks(packs, client, mask, origin);
    gate->sendData2Client(packs, &client, mask, static_cast<int>(CPersServiceImpl::getSignalCounter()), sessionKey,
                          false);
}

int CProcess::pendingReads() const
{
    IoGate const* const io = CPersServiceImpl::getIoGate();
    return io != nullptr ? io->pendingReads(this) : 0;
}

int CProcess::pendingWrites() const
{
    IoGate const* const io = CPersServiceImpl::getIoGate();
    return io != nullptr ? io->pendingWrites(this) : 0;
}
