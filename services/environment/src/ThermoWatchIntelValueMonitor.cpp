/*
 * Keeps the current value and decides for each client whether a change is sent. A new value enters
 * through setValue, which compares it with what each client was last sent, while countdownStep
 * runs the clients' countdowns down between changes. A change is sent when it is large enough or
 * when the client's countdown has reached 0. The map owns the client records, with at most one per
 * session.
 */
#include <environment/ThermoWatchIntelValueMonitor.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cstdint>
#include <new>

namespace
{
CZyTraceScopeDef sTrace("ThermoWatch_CThermoWatchIntelValueMonitor", "main");
} // namespace

CThermoWatchIntelValueMonitor::CThermoWatchIntelValueMonitor(tZyInt32 deviceId, tZyInt32 pollPeriodMs, tZyInt32 tickMs,
                                                             IThermoWatchSender* sender)
    : mCurrentValue(VALUE_NONE), mPollPeriod(pollPeriodMs), mClients(10), mDeviceId(deviceId), mTick(tickMs),
      mpSender(sender)
{
}

CThermoWatchIntelValueMonitor::~CThermoWatchIntelValueMonitor()
{
    for (tClientMap::Entry& e : mClients)
    {
        delete e.second;
    }
    mClients.clear();
}

tZyInt32 CThermoWatchIntelValueMonitor::getNoValue() const
{
    return VALUE_NONE;
}

tZyInt32 CThermoWatchIntelValueMonitor::getValue() const
{
    return mCurrentValue;
}

void CThermoWatchIntelValueMonitor::getValue(tZyInt32& value) const
{
    value = mCurrentValue;
}

void CThermoWatchIntelValueMonitor::refresh()
{
    setValue(mCurrentValue);
}

void CThermoWatchIntelValueMonitor::setValue(tZyInt32 value)
{
    // An unchanged value ends here, so an expired countdown sends nothing by itself; it only lets
    // the next change through.
    if (value == mCurrentValue)
    {
        return;
    }
    // Stored before the lower limit is checked, so getValue also returns values that are not sent.
    mCurrentValue = value;
    CZyTraceScope const trace(sTrace);
    for (tClientMap::Entry& e : mClients)
    {
        CClientHysteresis& c = *e.second;
        if (value >= VALUE_LOWEST_SENT)
        {
            // The last sent value may be -65535 and value any int32.
            std::int64_t const diff = static_cast<std::int64_t>(c.mLastSentValue) - value;
            std::int64_t const steps = diff < 0 ? -diff : diff;
            bool const expired = c.mCountdown == 0;
            // With hysteresis 10 and 450 last sent, 460 goes out at once, while 455 is held back
            // unless the countdown is 0. A hysteresis of 0 or less lets each change through. A new
            // client's last sent value is -65535, further from any sendable value than an int16
            // can hold, so the first such change after registration is sent.
            if (steps >= static_cast<tZyInt16>(c.mHysteresis) || expired)
            {
                mpSender->sendValue(c.mSessionId, mDeviceId, value);
                c.mLastSentValue = value;
                trace.sendFormattedMessage("ThermoWatch:deviceId:%d sends value %d ", mDeviceId, value);
                if (expired)
                {
                    trace.sendFormattedMessage(
                        "ThermoWatch:Intel Env Value Monitor steps = %d, hysteresis time expired ",
                        static_cast<int>(steps));
                    // Only a send after expiry restarts the countdown; one made by hysteresis
                    // alone leaves it running.
                    c.mCountdown = c.mDebounceTime;
                }
            }
        }
        trace.sendFormattedMessage("ThermoWatch:Setting monitored value of deviceID:%d to %d\n", mDeviceId, value);
    }
}

bool CThermoWatchIntelValueMonitor::createClient(tZyInt32 hysteresis, tZyInt32 debounceTime, tZyInt32 sessionId)
{
    // find gives a position, negative when the session is absent.
    if (mClients.find(sessionId) >= 0)
    {
        return false;
    }
    CClientHysteresis* const client =
        new (std::nothrow) CClientHysteresis(sessionId, hysteresis, debounceTime, VALUE_NONE);
    if (client == nullptr)
    {
        return false;
    }
    if (!mClients.insert(sessionId, client))
    {
        // The map did not take the record, so it is freed here.
        delete client;
        return false;
    }
    return true;
}

tZyInt32 CThermoWatchIntelValueMonitor::addClient(tZyInt32 hysteresis, tZyInt32 debounceTime, tZyInt32 sessionId)
{
    // The result is ignored because the lookup below covers both a new record and an existing one.
    createClient(hysteresis, debounceTime, sessionId);
    // A second registration of a session keeps its first record: the
    // session is registered either way.
    tZyInt32 const result = mClients.find(sessionId) >= 0 ? 1 : 0;
    mpSender->sendRegisterAnswer(mDeviceId, sessionId, result);
    if (result == 0)
    {
        CZyTraceScope(sTrace).sendFormattedWarning("ThermoWatch Could not connect to client !!!!");
    }
    return result;
}

bool CThermoWatchIntelValueMonitor::removeClient(tZyInt32 sessionId)
{
    int const pos = mClients.find(sessionId);
    if (pos < 0)
    {
        return false;
    }
    // The map holds bare pointers, so the record is deleted before its entry is erased.
    delete mClients[static_cast<std::size_t>(pos)].second;
    mClients.erase(pos);
    return true;
}

void CThermoWatchIntelValueMonitor::countdownStep()
{
    for (tClientMap::Entry& e : mClients)
    {
        CClientHysteresis& c = *e.second;
        // With a debounce time of 0 the countdown stays at 0 and each sendable change goes out. A
        // negative one never reaches 0, which leaves the decision to the hysteresis.
        if (c.mDebounceTime > 0)
        {
            // Stops at exactly 0, the value setValue tests for: with a tick of 1000, 1500 goes to
            // 500 and then to 0.
            c.mCountdown = c.mCountdown > mTick ? c.mCountdown - mTick : 0;
        }
    }
}
