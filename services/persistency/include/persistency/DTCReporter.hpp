#ifndef PERSISTENCY_DTCREPORTER_HPP
#define PERSISTENCY_DTCREPORTER_HPP

// The error-memory client of the service: batches diagnostic reports and
// sends them as delayed DTCs, one alone or several in one list, with the
// age of each. Reports wait while the error memory is away. Used in the
// service thread only.
#include <interfaces/DSYSErrorMemoryAppClientBase.hpp>

#include <corekit/ZyBuffer.hpp>
#include <corekit/ZyString.hpp>
#include <runtime/ZyTimer.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

class CDTCReporter : public CDSYSErrorMemoryAppClientBase, public IZyTimerConsumer
{
public:
    // Reports queued at most while disconnected: later ones are dropped.
    static constexpr std::size_t sMaxPendingOffline = 21;
    // A batch this large leaves at once.
    static constexpr std::size_t sSendAtOnce = 20;
    static constexpr unsigned int sBatchMs = 200;

    CDTCReporter(char const* role, char const* componentName);
    ~CDTCReporter() override;
    CDTCReporter(CDTCReporter const&) = delete;
    CDTCReporter& operator=(CDTCReporter const&) = delete;

    using CDSYSErrorMemoryAppClientBase::processEvent;
    void componentConnected(CZyProxyBase& proxy) override;
    void componentDisconnected(CZyProxyBase& proxy) override;
    void processEvent(CZyTimerEvent const& event) override;

    void addReport(std::uint32_t dtcId, std::uint32_t testResult, CZyBuffer const& environment);
    std::size_t pendingCount() const { return mPending.size(); }
    bool timerRunning() const { return mTimer.isRunning(); }

private:
    struct SPending
    {
        std::uint32_t dtcId;
        std::uint32_t testResult;
        CZyBuffer environment;
        std::uint16_t versionMajor;
        std::uint16_t versionMinor;
        std::uint64_t recordedNs;
    };

    bool connected() const;
    void sendPending();

    std::vector<SPending> mPending;
    CZyString mComponentName;
    CZyTimer mTimer;
};

#endif
