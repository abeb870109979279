#include <environment/ThermoWatchServer.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cerrno>

namespace
{
CZyTraceScopeDef sTrace("ThermoWatch_CThermoWatchServer", "main");
char const kSleepPath[] = "/dev/speedstep";
tZyInt32 const kDevctlTimeoutMs = 100;
tZyInt32 const kSleepStateS5 = 5;
} // namespace

CThermoWatchServer::CThermoWatchServer()
    : mpRegistry(nullptr), mSessions(), mSleepDevice(), mSleepPending(false), mSleepTimer(*this, ""),
      mSleepState(SLEEP_STATE_VALUE)
{
}

CThermoWatchServer::~CThermoWatchServer()
{
    mSleepTimer.stop();
    mSleepDevice.close();
}

void CThermoWatchServer::requestRegisterThermoWatchValue(tZyInt32 serviceId, tZyInt32 debounceTime, tZyInt16 hysteresis)
{
    CZyTraceScope const trace(sTrace);
    tZyInt32 const session = getCurrentSession();
    if (hysteresis == -1 && debounceTime == -1)
    {
        trace.sendFormattedMessage("---Registration FAILURE!!!!! ThermoWatchservice for service Id %d, debounceTime = "
                                   "%d ms, hysteresis = %d ----",
                                   serviceId, debounceTime, static_cast<int>(hysteresis));
        answerFailedRegistration(serviceId, session);
        return;
    }
    int const pos = mpRegistry != nullptr ? mpRegistry->find(serviceId) : -1;
    if (pos < 0)
    {
        trace.sendFormattedMessage("---Registration FAILURE!!!!! No Device for  for service Id %d Available !! ----",
                                   serviceId);
        answerFailedRegistration(serviceId, session);
        return;
    }
    trace.sendFormattedMessage(
        "---Registering ThermoWatchservice for service Id %d, debounceTime = %d ms, hysteresis = %d ----", serviceId,
        debounceTime, static_cast<int>(hysteresis));
    mSessions.push_back(TZyPair<tZyInt32, tZyInt32>(session, serviceId));
    (*mpRegistry)[static_cast<std::size_t>(pos)].second->addClient(hysteresis, debounceTime, session);
}

void CThermoWatchServer::requestUnregisterThermoWatchValue(int sessionId)
{
    // One session may have registered for several values: all go.
    for (int i = static_cast<int>(mSessions.size()) - 1; i >= 0; --i)
    {
        if (mSessions[static_cast<std::size_t>(i)].first != sessionId)
        {
            continue;
        }
        tZyInt32 const serviceId = mSessions[static_cast<std::size_t>(i)].second;
        mSessions.erase(i);
        int const pos = mpRegistry != nullptr ? mpRegistry->find(serviceId) : -1;
        if (pos >= 0)
        {
            (*mpRegistry)[static_cast<std::size_t>(pos)].second->removeClient(sessionId);
        }
        else
        {
            CZyTraceScope(sTrace).sendFormattedMessage("unregisterThermoWatchValue Failed!!!!! for sessioID %d",
                                                       sessionId);
        }
    }
}

void CThermoWatchServer::requestGetThermoWatchValue(tZyInt32 serviceId)
{
    int const pos = mpRegistry != nullptr ? mpRegistry->find(serviceId) : -1;
    if (pos < 0)
    {
        CZyTraceScope(sTrace).sendFormattedMessage("requestGetThermoWatchValue Failed!!!!! for Service ID %d",
                                                   serviceId);
        responseGetThermoWatchValue(serviceId, VALUE_NO_DEVICE);
        return;
    }
    responseGetThermoWatchValue(serviceId, (*mpRegistry)[static_cast<std::size_t>(pos)].second->getValue());
}

void CThermoWatchServer::requestReserved(tZyInt32, tZyInt32) {}

void CThermoWatchServer::requestSetSleepState(tZyInt32 sleepState)
{
    CZyTraceScope const trace(sTrace);
    if (sleepState != kSleepStateS5)
    {
        trace.sendFormattedError("ThermoWatch: INTEL S%d MODE not implemented !!!!", sleepState);
        return;
    }
    trace.sendFormattedWarning("ThermoWatch: TRYING TO ENTER INTEL S5 MODE !!!!");
    mSleepState = SLEEP_STATE_VALUE;
    applySleepState();
}

void CThermoWatchServer::requestSetSleepStateDelayed(tZyInt32 sleepState, tZyInt32 delay)
{
    CZyTraceScope const trace(sTrace);
    if (sleepState != kSleepStateS5)
    {
        trace.sendFormattedError("ThermoWatch: INTEL S%d MODE not implemented !!!!", sleepState);
        return;
    }
    mSleepState = SLEEP_STATE_VALUE;
    trace.sendFormattedWarning("ThermoWatch: TRYING TO ENTER INTEL S5 MODE in %d ms!!!!", delay);
    mSleepPending = true;
    // A negative delay would be a wait of weeks as an unsigned interval.
    mSleepTimer.start(static_cast<unsigned>(delay > 0 ? delay : 0), 1);
}

void CThermoWatchServer::processEvent(CZyTimerEvent const& event)
{
    if (event.getTimer() != &mSleepTimer || !mSleepPending)
    {
        return;
    }
    CZyTraceScope(sTrace).sendFormattedWarning("ThermoWatch:CThermoWatch  S%d request Currently in Timer", mSleepState);
    applySleepState();
}

void CThermoWatchServer::applySleepState()
{
    CZyTraceScope const trace(sTrace);
    trace.sendFormattedWarning("ThermoWatch: Trying Normal DEVCTL!!!");
    if (!mSleepDevice.isOpened())
    {
        if (mSleepDevice.open(kSleepPath, CZyIODevice::ACCESS_READ_WRITE))
        {
            trace.sendFormattedWarning("ThermoWatch:CThermoWatch Speedstep device opened succsessfully!!");
        }
        else
        {
            trace.sendFormattedError(
                "ThermoWatch:CThermoWatch Setting INTEL SLEEP MODE:/dev/speedstep devctl open failed with errno=%d ",
                errno);
        }
    }
    if (!mSleepDevice.isOpened())
    {
        return;
    }
    trace.sendFormattedWarning("ThermoWatch:CThermoWatch Just before ThermoWatch Speedstep device devctl call !!");
    tZyInt32 state = mSleepState;
    if (mSleepDevice.devctl(SET_SLEEP_STATE, &state, static_cast<int>(sizeof state), nullptr, kDevctlTimeoutMs))
    {
        trace.sendFormattedWarning("ThermoWatch: Setting INTEL SLEEP MODE SUCCESS !!");
    }
    else
    {
        trace.sendFormattedError("ThermoWatch: Setting INTEL SLEEP MODE /dev/speedstep devctl -> failed (err=%d) !!",
                                 errno);
    }
}

void CThermoWatchServer::sendValue(tZyInt32 session, tZyInt32 deviceId, tZyInt32 value)
{
    addActiveSession(session);
    informationThermoWatchValue(deviceId, value);
    clearActiveSessions();
}

void CThermoWatchServer::sendRegisterAnswer(tZyInt32 deviceId, tZyInt32 session, tZyInt32 result)
{
    addActiveSession(session);
    responseRegisterThermoWatchValue(deviceId, session, result);
    clearActiveSessions();
}

void CThermoWatchServer::answerFailedRegistration(tZyInt32 serviceId, tZyInt32 session)
{
    // The answer names no session, but goes to the one the request opened.
    addActiveSession(session);
    responseRegisterThermoWatchValue(serviceId, SESSION_NONE, 0);
    clearActiveSessions();
}
