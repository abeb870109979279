#include <persistency/DTCReporter.hpp>

#include <time.h>

namespace
{
std::uint64_t monotonicNs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
}
} // namespace

CDTCReporter::CDTCReporter(char const* role, char const* componentName)
    : CDSYSErrorMemoryAppClientBase(role), mComponentName(componentName != nullptr ? componentName : ""),
      mTimer(*this, "")
{
    mPending.reserve(10);
}

CDTCReporter::~CDTCReporter()
{
    mTimer.stop();
}

bool CDTCReporter::connected() const
{
    return mpProxy != nullptr && mpProxy->isConnected();
}

void CDTCReporter::componentConnected(CZyProxyBase&)
{
    sendPending();
    mTimer.stop();
}

void CDTCReporter::componentDisconnected(CZyProxyBase&) {}

void CDTCReporter::processEvent(CZyTimerEvent const&)
{
    sendPending();
}

void CDTCReporter::addReport(std::uint32_t dtcId, std::uint32_t testResult, CZyBuffer const& environment)
{
    if (!connected())
    {
        if (mPending.size() < sMaxPendingOffline)
        {
            mPending.push_back(SPending{dtcId, testResult, environment, 1, 1, monotonicNs()});
        }
        return;
    }
    mPending.push_back(SPending{dtcId, testResult, environment, 1, 1, monotonicNs()});
    if (mPending.size() == 1)
    {
        mTimer.start(sBatchMs, 1);
    }
    else if (mPending.size() >= sSendAtOnce)
    {
        sendPending();
        mTimer.stop();
    }
}

void CDTCReporter::sendPending()
{
    if (mPending.empty())
    {
        return;
    }
    // The generated requests without an answer do not ask whether the proxy
    // is connected; a report sent now would go nowhere.
    if (connected())
    {
        std::uint64_t const now = monotonicNs();
        TZyVector<DSYSErrorMemoryApp::ErrorMemoryEvent> events;
        for (SPending const& p : mPending)
        {
            std::uint64_t const ageUs = now > p.recordedNs ? (now - p.recordedNs) / 1000u : 0u;
            events.push_back(DSYSErrorMemoryApp::ErrorMemoryEvent(
                p.dtcId, p.testResult, p.environment, mComponentName, p.versionMajor, p.versionMinor,
                ageUs > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(ageUs)));
        }
        if (events.size() == 1)
        {
            mpProxy->requestSetDTCDelayed(events[0]);
        }
        else
        {
            mpProxy->requestSetDTCsDelayed(events);
        }
    }
    std::vector<SPending>().swap(mPending);
}
