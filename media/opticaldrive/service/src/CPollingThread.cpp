#include <loadercontrol/CPDiscmechWrapper.hpp>
#include <loadercontrol/CPollingThread.hpp>
#include <loadercontrol/PollingEvents.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <model/ZyApplication.hpp>

#include <cstdio>

namespace
{
const char* const kScope = "application_loadercontrolservice_CPollingThread";
CZyTraceScopeDef sTraceConstructor(kScope, "constructor");
CZyTraceScopeDef sTraceDestructor(kScope, "destructor");
CZyTraceScopeDef sTraceExecute(kScope, "execute");
} // namespace

using namespace loadercontrol;

CPollingThread::CPollingThread(const SPollingOptions& options)
    : mPeriodMs(options.pollPeriodMs > 0 ? uint32_t(options.pollPeriodMs) : 0),
      mWrapper(CPDiscmechWrapper::getInstance()), mLimits(pollLimits(mPeriodMs))
{
    mWrapper.configure(options.libraryPath, options.camDevice, options.verbose ? 1 : 0, options.retryCount,
                       &loaderControlCallbacks());
    CZyTraceScope(sTraceConstructor).sendMessage("Opening the DLL...");
    openWithReaction();
}

CPollingThread::~CPollingThread()
{
    CZyTraceScope(sTraceDestructor).sendMessage("Destructor of PollingThread called");
    mWrapper.close();
}

void CPollingThread::openWithReaction()
{
    CZyTraceScope const trace(sTraceConstructor);
    uint32_t const rc = mWrapper.open();
    if (rc == CPDiscmechWrapper::OPEN_OK)
        trace.sendMessage("DLL opened successfully!");
    else if (rc == CPDiscmechWrapper::OPEN_WRONG_VERSION)
    {
        trace.sendError("Wrong DLL version!");
        std::fputs("Wrong DLL version!\n", stderr);
        stop();
        trace.sendMessage("Shutting down the application...");
        ZyApplication::shutdown();
    }
    else
        trace.sendWarning("DLL could not be opened!");
}

int CPollingThread::execute()
{
    CZyTraceScope const trace(sTraceExecute);
    trace.sendFormattedMessage("Polling frequency: %d ", int(mPeriodMs));
    uint32_t const before = mState;
    bool ok = false;
    if (!mWrapper.isOpen())
        trace.sendMessage("Communication interrupted!");
    else if (mWrapper.pollDrive())
    {
        ok = true;
        trace.sendMessage("Communication OK!");
    }
    else
        trace.sendMessage("Communication Problem!");

    ConnectionStep const s = stepConnection(mState, mCounter, ok, mLimits);
    if (s.unknown)
        trace.sendError("Unknown connection state!");
    if (s.countdown)
        trace.sendFormattedMessage("Countdown %d", int(s.countdown));
    if (s.reopen)
    {
        trace.sendMessage("Closing the DLL...");
        mWrapper.close();
        trace.sendMessage("Trying to re-open the DLL...");
        openWithReaction();
    }
    mState = s.state;
    mCounter = s.counter;
    if (mState != before)
    {
        trace.sendFormattedMessage("Sending connection status %d to the upper layers", int(mState));
        sendToLoaderControl(new CConnectionStatusInfoEvent(mState));
    }
    return int(mPeriodMs);
}
