#include <persistency/PersTrace.hpp>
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
